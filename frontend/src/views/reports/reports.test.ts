import { describe, expect, it } from 'vitest';

import { documentOf, sectionRecordsOf, sectionsToSend, templatesOf } from './reports';

describe('the sections a report is made of', () => {
  const templates = templatesOf({
    success: true,
    templates: {
      technical: { name: 'Technical report', sections: ['overview', 'data', 'performance', 'calibration'] },
      executive: { name: 'Executive summary', sections: ['overview', 'performance', 'water_balance'] },
    },
  });
  const records = sectionRecordsOf({
    sections: [
      { id: 'overview', label: 'Project and model', description: '', available: true, reason: null },
      { id: 'data', label: 'Data', description: '', available: true, reason: null },
      { id: 'performance', label: 'Performance', description: '', available: true, reason: null },
      { id: 'water_balance', label: 'Water balance', description: '', available: false, reason: 'No watershed storage output.' },
      { id: 'calibration', label: 'Calibration', description: '', available: false, reason: 'No calibration yet.' },
    ],
  });

  it.each([
    ['the type’s own list, with the sections without content', null, 'technical', ['overview', 'data', 'performance', 'calibration']],
    ['another type’s list', null, 'executive', ['overview', 'performance', 'water_balance']],
    ['the ticked ones, in catalogue order', ['performance', 'overview'], 'technical', ['overview', 'performance']],
    ['empty sections when only those are ticked, each to say why', ['calibration', 'water_balance'], 'technical', ['water_balance', 'calibration']],
  ])('%s', (_, chosen, type, expected) => {
    expect(sectionsToSend(chosen, templates.find((t) => t.key === type), records)).toEqual(expected);
  });

  it('asks for the type’s list as it stands before the sections are known', () => {
    expect(sectionsToSend(null, templates[0], [])).toEqual(['overview', 'data', 'performance', 'calibration']);
  });
});

describe('the preview document', () => {
  it('keeps the notice of what the results are of, and none when the answer has none', () => {
    const notice = 'This model has not been run: the results sections below are empty.';
    expect(documentOf({ document: { title: 'T', subtitle: '', notice, sections: [] } })?.notice).toBe(notice);
    expect(documentOf({ document: { title: 'T', subtitle: '', sections: [] } })?.notice).toBe('');
  });

  it('reads every block kind and aligns a chart’s values with its points', () => {
    const document = documentOf({
      document: {
        title: 'Technical report',
        subtitle: 'Bow · HBV · generated 2026-03-01',
        sections: [
          {
            id: 'performance',
            heading: 'Performance',
            blocks: [
              { type: 'text', text: 'One pair.' },
              { type: 'note', text: 'Scores from the last run.' },
              { type: 'facts', items: [{ label: 'NSE', value: '0.812' }] },
              { type: 'table', columns: ['Pair', 'NSE'], rows: [['Gauge 1', '0.812']] },
              { type: 'chart', chart: { title: 'Hydrograph', x_label: 'Date', y_label: 'Flow', x: ['d1', 'd2', 'd3'], series: [{ label: 'Observed', values: [1, null] }] } },
              { type: 'video' },
            ],
          },
        ],
      },
    });
    const blocks = document!.sections[0]!.blocks;
    expect(blocks.map((b) => b.type)).toEqual(['text', 'note', 'facts', 'table', 'chart']);
    expect(blocks[4]).toMatchObject({ chart: { x: ['d1', 'd2', 'd3'], series: [{ label: 'Observed', values: [1, null, null] }] } });
    expect(documentOf({ success: true })).toBeNull();
  });
});
