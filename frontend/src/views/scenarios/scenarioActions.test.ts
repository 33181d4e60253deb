import { describe, expect, it } from 'vitest';

import type { DateFormats } from '../../components/charts/chartFormat';
import { batchStartedText } from './scenarioActions';

const ISO: DateFormats = { date: 'YYYY-MM-DD', time: '24h' };

describe('the notice of a started batch', () => {
  it.each([
    ['names the batch as the server named it', { name: 'Batch 2026-12-19 11:20' }, { name: '', scenario_ids: ['a', 'b'] }, '“Batch 2026-12-19 11:20” runs 2 scenarios. Follow it under Batches.'],
    ['falls back on the name asked for', {}, { name: 'Warm', scenario_ids: ['a', 'b', 'c'] }, '“Warm” runs 3 scenarios. Follow it under Batches.'],
    ['says one scenario in words', { name: 'Dry' }, { name: 'Dry', scenario_ids: ['a'] }, '“Dry” runs one scenario. Follow it under Batches.'],
    ['says the baseline runs beside it', { name: 'Dry', baseline_run: { reason: 'stale' as const, execution_id: 'e1' } }, { name: 'Dry', scenario_ids: ['a'] },
      '“Dry” runs one scenario. Follow it under Batches. The baseline runs beside it on the same files, as the project’s last run was older than its model files.'],
    ['says why a baseline could not run', { name: 'Dry', baseline_run: { reason: 'missing' as const, execution_id: null, error: 'Raven not found' } }, { name: 'Dry', scenario_ids: ['a'] },
      '“Dry” runs one scenario. Follow it under Batches. The baseline could not run beside it (Raven not found), and the project had no run of its own: run the project before comparing.'],
  ])('%s', (_, batch, request, text) => {
    expect(batchStartedText(batch, request, ISO)).toBe(text);
  });

  it('writes an automatic name in the user\'s date format', () => {
    expect(batchStartedText({ name: 'Batch 2026-12-19 11:20' }, { name: '', scenario_ids: ['a'] }, { date: 'DD/MM/YYYY', time: '24h' })).toBe(
      '“Batch 19/12/2026 11:20” runs one scenario. Follow it under Batches.',
    );
  });
});
