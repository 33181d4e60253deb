// Which land-use trends a model's classes allow, from the builder's preview of the model:
// the presets offered, those left out and why, and the trends of a form that cannot apply.
import type { ClassChange } from '../../api/scenarios';
import { type BuilderForm, LAND_USE_PRESETS, landUseTrends } from './builderForm';

export type LandUseChanges = Record<string, ClassChange[] | null>;
type Trends = Pick<BuilderForm, 'urbanization' | 'deforestation' | 'agriculture'>;

// The cover each trend moves HRUs to, and the slider that sets it.
const TARGET: Record<string, { cover: string; slider: string }> = {
  urbanization: { cover: 'urban', slider: 'Urban area' },
  deforestation: { cover: 'grass or open', slider: 'Forest cover' },
  agriculture: { cover: 'agriculture', slider: 'Agriculture' },
  'de-urbanization': { cover: 'grass or forest', slider: 'Urban area' },
  reforestation: { cover: 'forest', slider: 'Forest cover' },
  'agriculture reduction': { cover: 'grass or open', slider: 'Agriculture' },
};

const capital = (s: string) => s[0]!.toUpperCase() + s.slice(1);

/** Why the trend cannot apply to the model, or null when it moves HRUs (or nothing is known). */
export function trendBlocked(changes: LandUseChanges | undefined, trend: string): string | null {
  if (!changes || !(trend in changes)) return null;
  const list = changes[trend];
  if (list === null || list === undefined) return `the model has no ${TARGET[trend]?.cover ?? 'target'} land-use class to move HRUs to`;
  return list.length === 0 ? 'no HRU of this model has a class it moves' : null;
}

const trendsOf = (values: readonly [number, number, number]) =>
  landUseTrends({ urbanization: values[0], deforestation: values[1], agriculture: values[2] });

/** The presets every trend of which applies to the model, and the others with what stops them. */
export function presetsFor(changes: LandUseChanges | undefined) {
  const offered: (typeof LAND_USE_PRESETS)[number][] = [];
  const withheld: { label: string; reasons: string[] }[] = [];
  for (const preset of LAND_USE_PRESETS) {
    const reasons = trendsOf(preset.values).flatMap((trend) => {
      const why = trendBlocked(changes, trend);
      return why ? [`${trend}: ${why}`] : [];
    });
    if (reasons.length === 0) offered.push(preset);
    else withheld.push({ label: preset.label, reasons });
  }
  return { offered, withheld };
}

/** One sentence for each trend the form sets that cannot apply to the model: the scenario is not saved with it. */
export function landUseProblems(form: Trends, changes: LandUseChanges | undefined): string[] {
  return landUseTrends(form).flatMap((trend) => {
    const why = trendBlocked(changes, trend);
    return why ? [`${capital(trend)} can\u2019t apply: ${why}. Set ${TARGET[trend]!.slider} to 0%.`] : [];
  });
}
