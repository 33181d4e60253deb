// The sections of the settings dialog, in navigation order.

export interface SectionItem {
  id: string;
  label: string;
  group: string | null;
}

export const SECTIONS: readonly SectionItem[] = [
  { id: 'general', label: 'General', group: null },
  { id: 'appearance', label: 'Appearance', group: null },
  { id: 'project', label: 'This project', group: null },
  { id: 'simulation', label: 'Simulation', group: 'Preferences' },
  { id: 'visualization', label: 'Visualization', group: 'Preferences' },
  { id: 'data', label: 'Data formats', group: 'Preferences' },
  { id: 'editor', label: 'Editor', group: 'Preferences' },
  { id: 'notifications', label: 'Notifications', group: 'Preferences' },
  { id: 'cluster', label: 'Cluster', group: 'Preferences' },
  { id: 'raven', label: 'Raven', group: 'Engine' },
  { id: 'ostrich', label: 'Ostrich', group: 'Engine' },
  { id: 'system', label: 'System', group: 'Engine' },
];

/** The preference section each section id edits. */
export const PREFERENCE_SECTION: Record<string, string | null> = {
  general: null,
  simulation: 'simulation',
  cluster: 'simulation',
  visualization: 'visualization',
  data: 'data_formats',
  editor: 'editor',
  notifications: 'notifications',
};

export function availableSections(hasProject: boolean): SectionItem[] {
  return SECTIONS.filter((s) => s.id !== 'project' || hasProject);
}

/** An unknown id, or "project" without a project, opens "general". */
export function initialSection(id: string | undefined, hasProject: boolean): string {
  return availableSections(hasProject).some((s) => s.id === id) ? id! : 'general';
}

export function filterSections(sections: readonly SectionItem[], search: string): SectionItem[] {
  const needle = search.trim().toLowerCase();
  return needle ? sections.filter((s) => s.label.toLowerCase().includes(needle)) : [...sections];
}
