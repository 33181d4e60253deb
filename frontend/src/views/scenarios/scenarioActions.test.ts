import { describe, expect, it } from 'vitest';

import { batchStartedText } from './scenarioActions';

describe('the notice of a started batch', () => {
  it.each([
    ['names the batch as the server named it', { name: 'Batch 2026-12-19 11:20' }, { name: '', scenario_ids: ['a', 'b'] }, '“Batch 2026-12-19 11:20” runs 2 scenarios. Follow it under Batches.'],
    ['falls back on the name asked for', {}, { name: 'Warm', scenario_ids: ['a', 'b', 'c'] }, '“Warm” runs 3 scenarios. Follow it under Batches.'],
    ['says one scenario in words', { name: 'Dry' }, { name: 'Dry', scenario_ids: ['a'] }, '“Dry” runs one scenario. Follow it under Batches.'],
  ])('%s', (_, batch, request, text) => {
    expect(batchStartedText(batch, request)).toBe(text);
  });
});
