// The data the analyses run on: a project series or pair, or pasted values.
import { Anchor, Group, Loader, Paper, SegmentedControl, Select, Text, Textarea } from '@mantine/core';
import { Link } from 'react-router';

import { projectPath } from '../../lib/projectPages';
import type { InputMode } from './prefs';
import type { SeriesChoice } from './analysedSeries';
import { type AnalysisCatalogue, type CatalogueChoice, type CatalogueEntry, SERIES_ROLES, type SeriesRole } from './source';
import { LoadErrorAlert } from '../../components/LoadErrorAlert';

export interface CatalogueState {
  loading: boolean;
  failed: boolean;
  retry(): void;
  catalogue: AnalysisCatalogue;
}

interface DataSourcePickerProps {
  projectId: string;
  mode: InputMode;
  onMode(mode: InputMode): void;
  catalogue: CatalogueState;
  entry: CatalogueEntry | undefined;
  onEntry(entry: CatalogueChoice): void;
  pasted: string;
  onPasted(text: string): void;
  pastedCount: number;
  /** The series of a chosen pair the analysis reads; absent without a pair. */
  series?: SeriesChoice | undefined;
  onSeries?(role: SeriesRole): void;
}

/** The paste field of custom data; the analysis launcher shows the same one. */
export function PasteField({ value, onChange, count }: { value: string; onChange(text: string): void; count: number }) {
  return (
    <Textarea
      label="Pasted values"
      description={`Numbers separated by commas, blanks or line breaks. ${count.toLocaleString()} valid values.`}
      placeholder="12.4, 15.1, 9.8, …"
      autosize
      minRows={3}
      maxRows={8}
      value={value}
      onChange={(e) => onChange(e.currentTarget.value)}
    />
  );
}

function EntrySelect({ projectId, catalogue, entry, onEntry }: Pick<DataSourcePickerProps, 'projectId' | 'catalogue' | 'entry' | 'onEntry'>) {
  if (catalogue.loading) {
    return (
      <Group gap="xs">
        <Loader size="xs" />
        <Text size="sm" c="dimmed">
          Loading project data…
        </Text>
      </Group>
    );
  }
  if (catalogue.failed) {
    return (
      <LoadErrorAlert title="Could not load project analysis data" onRetry={catalogue.retry} />
    );
  }
  const { pairs, series } = catalogue.catalogue;
  if (pairs.length === 0 && series.length === 0) {
    return (
      <Text size="sm" c="dimmed">
        No series yet. Import observed data or run the model.{' '}
        <Anchor component={Link} to={projectPath(projectId, '/config')} size="sm">
          Model setup
        </Anchor>{' '}
        ·{' '}
        <Anchor component={Link} to={projectPath(projectId, '/run')} size="sm">
          Run model
        </Anchor>
      </Text>
    );
  }
  const data = [
    ...(pairs.length ? [{ group: 'Observed/simulated pairs', items: pairs.map((p) => ({ value: p.id, label: `${p.label} (${p.alignedCount.toLocaleString()} aligned)` })) }] : []),
    ...(series.length ? [{ group: 'Series', items: series.map((s) => ({ value: s.id, label: s.label })) }] : []),
  ];
  const chosen = data.flatMap((g) => g.items).find((item) => item.value === entry?.id)?.label;
  // The field takes the row's free width; a label longer than that ends in an ellipsis and
  // is read whole from the field's title.
  return (
    <Select
      label="Project data"
      placeholder="Select project data"
      data={data}
      value={entry?.id ?? null}
      allowDeselect={false}
      searchable
      onChange={(id) => {
        const next = [...pairs, ...series].find((e) => e.id === id);
        if (next) onEntry(next);
      }}
      title={chosen}
      style={{ flex: '1 1 300px', minWidth: 0, maxWidth: 560 }}
      styles={{ input: { textOverflow: 'ellipsis' } }}
    />
  );
}

export function DataSourcePicker(props: DataSourcePickerProps) {
  const { mode, onMode, pasted, onPasted, pastedCount } = props;
  return (
    <Paper withBorder p="md" radius="md" component="section" aria-label="Data">
      <Group align="flex-end" gap="lg" wrap="wrap">
        <div>
          <Text size="sm" fw={500} mb={4}>
            Data
          </Text>
          <SegmentedControl
            value={mode}
            onChange={(v) => onMode(v === 'custom' ? 'custom' : 'project')}
            data={[
              { value: 'project', label: 'Project data' },
              { value: 'custom', label: 'Pasted values' },
            ]}
          />
        </div>
        {mode === 'project' && <EntrySelect {...props} />}
        {mode === 'project' && props.series && <SeriesSelect value={props.series} onChange={props.onSeries} />}
      </Group>
      {mode === 'custom' && (
        <div style={{ marginTop: 12 }}>
          <PasteField value={pasted} onChange={onPasted} count={pastedCount} />
        </div>
      )}
    </Paper>
  );
}

/**
 * Which series of the pair a one-series analysis reads. A fit analysis reads both, shown
 * as such; the choice of one series is kept for the next one-series analysis.
 */
function SeriesSelect({ value, onChange }: { value: SeriesChoice; onChange: ((role: SeriesRole) => void) | undefined }) {
  const both = value === 'both';
  return (
    <div>
      <Text size="sm" fw={500} mb={4} id="series-analysed-label">
        Series analysed
      </Text>
      <SegmentedControl
        aria-labelledby="series-analysed-label"
        data-testid="series-choice"
        value={value}
        onChange={(v) => {
          if ((v === 'observed' || v === 'simulated') && onChange) onChange(v);
        }}
        data={[
          ...SERIES_ROLES.map((r) => ({ ...r, disabled: both })),
          { value: 'both', label: 'Both', disabled: !both },
        ]}
      />
    </div>
  );
}
