import { describe, expect, it } from 'vitest';

import { mainRvtName } from '../model-config/mainFiles';
import { editorRole, entrySubtitle, formatSize, isDataRow, typeLabel, usedByLabel } from './dataFile';

describe('data file texts', () => {
  it('formats sizes in B, KB and MB', () => {
    expect([0, 1023, 1024, 1536, 1048575, 1048576, 2.34 * 1048576].map(formatSize)).toEqual(['0 B', '1023 B', '1 KB', '2 KB', '1024 KB', '1.0 MB', '2.3 MB']);
    expect(formatSize(undefined)).toBe('—');
  });

  it('words the subtitle, the type and the use of an entry', () => {
    expect(entrySubtitle({ name: 'a.csv', semantic_type: 'water_level', attach_role: 'observation' })).toBe('water level');
    expect(entrySubtitle({ name: 'a.csv', attach_role: 'forcing' })).toBe('Model forcing');
    expect(entrySubtitle({ name: 'a.csv' })).toBe('Data file');
    expect(typeLabel({ name: 'a.csv', semantic_type: 'water_level' })).toBe('Water level');
    expect(typeLabel({ name: 'a.csv' })).toBe('Not detected');
    expect(typeLabel(undefined)).toBe('Not detected');
    expect(usedByLabel({ name: 'a.rvt', attach_role: 'observation', in_model_dir: true })).toBe('observation');
    expect(usedByLabel({ name: 'a.rvt', in_model_dir: true })).toBe('Model input');
    expect(usedByLabel({ name: 'a.csv' })).toBe('Not attached');
  });

  it('lists data files but not Raven inputs in the sidebar, and maps the attach role', () => {
    expect(['a.csv', 'b.rvt', 'c.RVH', 'd.tb0'].map((name) => isDataRow({ name }))).toEqual([true, false, false, true]);
    expect([editorRole('gauge'), editorRole('observation')]).toEqual(['forcing', 'observation']);
  });

  it('names the main .rvt after the primary .rvi', () => {
    expect(mainRvtName('raven-hbv-salmon.rvi')).toBe('raven-hbv-salmon.rvt');
    expect(mainRvtName('models/Nith.RVI')).toBe('Nith.rvt');
    expect(mainRvtName(null)).toBe('model.rvt');
    expect(mainRvtName('')).toBe('model.rvt');
  });
});
