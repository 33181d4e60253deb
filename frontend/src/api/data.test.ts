import { describe, expect, it } from 'vitest';

import { importForm } from './data';

const fields = (form: FormData) => [...form.entries()].filter(([key]) => key !== 'file').map(([key, value]) => [key, String(value)]);

describe('import form', () => {
  it('sends each field only when it has a value, skiprows only above 0', () => {
    const file = new Blob(['x']);
    expect(fields(importForm(file, { source_kind: 'generic_csv', skiprows: 0, delimiter: '', temperature_role: undefined, infill_methods: {}, apply_infill: true }))).toEqual([
      ['source_kind', 'generic_csv'],
      ['apply_infill', 'true'],
    ]);
    expect(
      fields(importForm(file, { source_kind: 'x', timestamp_col: 'Date', value_col: 'Value', semantic_type: 'temperature', temperature_role: 'max', skiprows: 2, delimiter: ';', infill_methods: { PRECIP: 'zero' }, subbasin_id: 1, apply_infill: false })),
    ).toEqual([
      ['source_kind', 'x'],
      ['timestamp_col', 'Date'],
      ['value_col', 'Value'],
      ['semantic_type', 'temperature'],
      ['temperature_role', 'max'],
      ['skiprows', '2'],
      ['delimiter', ';'],
      ['infill_methods_json', '{"PRECIP":"zero"}'],
      ['subbasin_id', '1'],
      ['apply_infill', 'false'],
    ]);
    expect(importForm(file, {}).get('file')).toBeInstanceOf(Blob);
  });
});
