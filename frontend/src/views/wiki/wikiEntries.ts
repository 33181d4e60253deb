// The entries of the built-in Raven reference, built once from the catalogues and a few guides.
import {
  CATALOGUE_VERSION,
  FORCINGS,
  HRU_TYPES,
  MODEL_OPERATIONS,
  PROCESSES,
  STATE_VARIABLES,
  STORAGES,
  SUBBASIN_PARAMETERS,
  type Algorithm,
  type ProcessEntry,
} from '../../lib/raven';
import { RAVEN_MANUAL } from '../../lib/product';
import { slug } from '../../lib/slug';

export type Block =
  | { kind: 'paragraph'; text: string }
  | { kind: 'heading'; text: string }
  | { kind: 'bullets'; items: string[] }
  | { kind: 'rows'; rows: [label: string, value: string][] }
  | { kind: 'options'; items: { name: string; text: string; entry?: string }[] }
  | { kind: 'parameters'; items: Algorithm['parameters'] }
  | { kind: 'related'; ids: string[] };

export const CATEGORIES = ['All', 'Guides', 'Processes', 'Algorithms', 'State variables', 'Forcings', 'Operations', 'Templates', 'HRU types', 'Subbasin params'] as const;
export type Category = (typeof CATEGORIES)[number];

export interface WikiEntry {
  id: string;
  title: string;
  category: Exclude<Category, 'All'>;
  summary: string;
  tags: string[];
  manual: string;
  body: Block[];
}

const id = (prefix: string, name: string) => `${prefix}-${slug(name)}`;

const GUIDES: WikiEntry[] = [
  {
    id: id('guide', 'Model files'),
    title: 'Model files',
    category: 'Guides',
    summary: 'The five input files of a Raven model and what each holds.',
    tags: ['rvi', 'rvp', 'rvh', 'rvt', 'rvc'],
    manual: RAVEN_MANUAL,
    body: [
      { kind: 'paragraph', text: 'A Raven model is a set of text files that share one name and differ by extension.' },
      {
        kind: 'rows',
        rows: [
          ['.rvi', 'Main configuration: the simulation period, the time step, the hydrologic processes and the output options.'],
          ['.rvp', 'Parameters: soil, land use and vegetation classes with their parameter tables.'],
          ['.rvh', 'Watershed structure: subbasins and the HRUs inside them.'],
          ['.rvt', 'Time series: forcings such as precipitation and temperature, and observed flows.'],
          ['.rvc', 'Initial conditions: the starting state of the storages (optional).'],
        ],
      },
    ],
  },
  {
    id: id('guide', 'Hydrologic processes'),
    title: 'Hydrologic processes',
    category: 'Guides',
    summary: 'How water moves between storages, one process command at a time.',
    tags: ['processes', 'storages', 'pathway'],
    manual: RAVEN_MANUAL,
    body: [
      { kind: 'paragraph', text: 'Each line of :HydrologicProcesses names a process, the algorithm that computes it, and the storage it moves water from and to.' },
      { kind: 'paragraph', text: 'Processes run in the order listed, every time step, for every HRU.' },
      { kind: 'heading', text: 'Storages' },
      { kind: 'bullets', items: [...STORAGES] },
    ],
  },
  {
    id: id('guide', 'Calibration workflow'),
    title: 'Calibration workflow',
    category: 'Guides',
    summary: 'Fit parameters to observed flow: pick parameters, bounds, an objective and a search.',
    tags: ['calibration', 'objective', 'dds'],
    manual: RAVEN_MANUAL,
    body: [
      {
        kind: 'bullets',
        items: [
          'Import observed flow and attach it to the model.',
          'Run the model once to check that it completes.',
          'Choose the parameters to calibrate and their bounds.',
          'Choose an objective such as NSE or KGE and a search method.',
        ],
      },
    ],
  },
];

const TEMPLATES: WikiEntry[] = [
  ['HBV-EC', 'A conceptual model with a degree-day snowpack, HBV soil moisture accounting and linear reservoirs.'],
  ['GR4J', 'A parsimonious four-parameter daily rainfall-runoff model with a production and a routing store.'],
  ['HMETS', 'A lumped model with a detailed snow module and two linear reservoirs.'],
].map(([name, summary]) => ({
  id: id('template', name!),
  title: name!,
  category: 'Templates' as const,
  summary: summary!,
  tags: ['template', name!.toLowerCase()],
  manual: RAVEN_MANUAL,
  body: [{ kind: 'paragraph' as const, text: `${summary} Choose it as the model type when you create a project to start from a complete model.` }],
}));

function processEntry(p: ProcessEntry): WikiEntry {
  return {
    id: id('process', p.type),
    title: p.label,
    category: 'Processes',
    summary: p.description,
    tags: [p.type, ...p.algorithms.map((a) => a.value)],
    manual: RAVEN_MANUAL,
    body: [
      { kind: 'paragraph', text: `${p.description}. Written as :${p.type} in the .rvi file.` },
      { kind: 'rows', rows: [['Default pathway', `${p.defaultFrom} → ${p.defaultTo}`], ['From', p.fromOptions.join(', ')], ['To', p.toOptions.join(', ')]] },
      { kind: 'heading', text: 'Algorithms' },
      { kind: 'options', items: p.algorithms.map((a) => ({ name: a.label, text: a.description, entry: id('algorithm', a.value) })) },
    ],
  };
}

function algorithmEntry(p: ProcessEntry, a: Algorithm): WikiEntry {
  const body: Block[] = [
    { kind: 'paragraph', text: `${a.description}. An algorithm of the ${p.label.toLowerCase()} process.` },
    { kind: 'rows', rows: [['How it works', a.description], ['When to use it', `When the model needs ${p.description.toLowerCase()} computed this way.`], ['Interacts with', `${p.defaultFrom} and ${p.defaultTo}`]] },
  ];
  if (a.parameters.length > 0) body.push({ kind: 'heading', text: 'Parameters' }, { kind: 'parameters', items: a.parameters });
  body.push({ kind: 'related', ids: [id('process', p.type), ...p.algorithms.filter((o) => o.value !== a.value).map((o) => id('algorithm', o.value))] });
  return { id: id('algorithm', a.value), title: a.value, category: 'Algorithms', summary: a.description, tags: [p.type, p.label], manual: RAVEN_MANUAL, body };
}

const term = (prefix: string, category: WikiEntry['category'], extra: string) => (t: { name: string; units: string; description: string }): WikiEntry => ({
  id: id(prefix, t.name),
  title: t.name,
  category,
  summary: t.description,
  tags: [t.units, extra],
  manual: RAVEN_MANUAL,
  body: [{ kind: 'paragraph', text: t.description }, { kind: 'rows', rows: [['Units', t.units]] }],
});

export function buildEntries(): WikiEntry[] {
  return [
    ...GUIDES,
    ...PROCESSES.map(processEntry),
    ...PROCESSES.flatMap((p) => p.algorithms.map((a) => algorithmEntry(p, a))),
    ...STATE_VARIABLES.map(term('state', 'State variables', 'state variable')),
    ...FORCINGS.map(term('forcing', 'Forcings', 'forcing')),
    ...MODEL_OPERATIONS.map((op) => ({
      id: id('operation', op.command),
      title: op.command,
      category: 'Operations' as const,
      summary: `Model option with ${op.algorithms.length} choices`,
      tags: op.algorithms.map((a) => a.name),
      manual: RAVEN_MANUAL,
      body: [
        {
          kind: 'options' as const,
          items: op.algorithms.map((a) => ({ name: `${a.name}${a.isDefault ? ' (default)' : ''}`, text: a.requires.length ? `Requires ${a.requires.join(', ')}` : 'Needs nothing further' })),
        },
      ],
    })),
    ...HRU_TYPES.map((name) => ({
      id: id('hru', name),
      title: name,
      category: 'HRU types' as const,
      summary: name === 'Default' ? 'An ordinary land HRU' : `HRUs of type ${name}`,
      tags: ['hru'],
      manual: RAVEN_MANUAL,
      body: [{ kind: 'paragraph' as const, text: 'The HRU type decides which processes apply to an HRU.' }],
    })),
    ...SUBBASIN_PARAMETERS.map(term('subbasin', 'Subbasin params', 'subbasin parameter')),
    ...TEMPLATES,
  ];
}

export const ENTRIES = buildEntries();
export const CATALOGUE_TAG = CATALOGUE_VERSION;

export function searchEntries(entries: readonly WikiEntry[], query: string, category: Category): WikiEntry[] {
  const needle = query.trim().toLowerCase();
  return entries.filter(
    (e) =>
      (category === 'All' || e.category === category) &&
      (!needle || [e.title, e.summary, e.id, ...e.tags].join(' ').toLowerCase().includes(needle)),
  );
}
