// The main file of each Raven input type among a project's files.

export interface FileType {
  extension: string;
  label: string;
  required: boolean;
}

export const FILE_TYPES: readonly FileType[] = [
  { extension: '.rvi', label: 'Main configuration', required: true },
  { extension: '.rvp', label: 'Parameters', required: true },
  { extension: '.rvh', label: 'Watershed structure', required: true },
  { extension: '.rvt', label: 'Time series data', required: true },
  { extension: '.rvc', label: 'Initial conditions', required: false },
  { extension: '.rvd', label: 'Data assimilation', required: false },
];

const stem = (name: string) => name.replace(/\.[^.]*$/, '');

/**
 * A file of the model folder itself, not of a folder in it ("data_obs/flow.rvt"): only such
 * a file is taken for one of the model's main files.
 */
export const inModelFolder = (name: string) => !name.includes('/');
const extensionOf = (name: string) => (name.match(/\.[^.]*$/)?.[0] ?? '').toLowerCase();

/**
 * Per type: the primary .rvi for .rvi; for the others the file named like the primary
 * .rvi, else the first by name.
 */
export function mainFiles(names: readonly string[], primaryRvi: string | null | undefined): Map<string, string> {
  const sorted = names.filter(inModelFolder).sort((a, b) => a.localeCompare(b));
  const primary = primaryRvi && sorted.includes(primaryRvi) ? primaryRvi : sorted.find((n) => extensionOf(n) === '.rvi');
  const out = new Map<string, string>();
  for (const type of FILE_TYPES) {
    const candidates = sorted.filter((n) => extensionOf(n) === type.extension);
    if (candidates.length === 0) continue;
    if (type.extension === '.rvi' && primary) out.set(type.extension, primary);
    else out.set(type.extension, candidates.find((n) => primary && stem(n) === stem(primary)) ?? candidates[0]!);
  }
  return out;
}

/** Raven input files: a name ending in ".rv" and one letter, in any case. */
export const isRavenInput = (name: string) => /\.rv[a-z]$/i.test(name);

/** The main .rvt: named after the primary .rvi, "model.rvt" without one. */
export function mainRvtName(primaryRvi: string | null | undefined): string {
  const base = (primaryRvi ?? '').split(/[\\/]/).pop() ?? '';
  const stem = base.replace(/\.rvi$/i, '');
  return stem !== '' && stem !== base ? `${stem}.rvt` : 'model.rvt';
}
