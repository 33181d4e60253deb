// The list of a project's parameters to pick from, whole or class by class; the calibration
// and sensitivity launchers share it.
import './parameterPicker.css';

import { Checkbox, Text, UnstyledButton } from '@mantine/core';
import { IconChevronDown, IconChevronRight } from '@tabler/icons-react';
import { useState } from 'react';

import { parameterUnit } from '../lib/raven';
import { classKey, classLabel, groupNote, type ParameterRow, significant, tableLabel } from './parameterRows';

const range = (lo: number | null, hi: number | null) => `${significant(lo, 4)} \u2013 ${significant(hi, 4)}`;

interface PickerProps {
  rows: readonly ParameterRow[];
  selected: readonly string[];
  onToggle(key: string): void;
}

function ParameterLine({ row, selected, onToggle }: { row: ParameterRow } & Omit<PickerProps, 'rows'>) {
  const [open, setOpen] = useState(false);
  const chosenClasses = row.classes.filter((c) => selected.includes(classKey(row.name, c.className))).length;
  const whole = selected.includes(row.name);
  const hasClasses = row.classes.length > 1;
  return (
    <li className="parameter-picker-item">
      <div className="parameter-picker-row">
        <Checkbox
          size="xs"
          checked={whole}
          indeterminate={chosenClasses > 0}
          disabled={chosenClasses > 0 || row.ignored !== null}
          onChange={() => onToggle(row.name)}
          aria-label={row.name}
        />
        <Text size="sm" ff="monospace" className="parameter-picker-name" title={`${row.name} \u00b7 ${tableLabel(row.table)}`}>
          {row.name}
        </Text>
        <Text size="xs" c="dimmed" className="parameter-picker-num">
          {significant(row.currentValue, 6)}
        </Text>
        <Text size="xs" c="dimmed" className="parameter-picker-num" data-testid="parameter-range">
          {range(row.suggestedMin, row.suggestedMax)}
          {parameterUnit(row.name) ? ` ${parameterUnit(row.name)}` : ''}
        </Text>
        {hasClasses ? (
          <UnstyledButton className="parameter-picker-toggle" onClick={() => setOpen((o) => !o)} aria-expanded={open}>
            {open ? <IconChevronDown size={12} /> : <IconChevronRight size={12} />}
            <Text size="xs" component="span">
              {chosenClasses > 0 ? `${chosenClasses} of ${row.classes.length}` : `${row.classes.length} classes`}
            </Text>
          </UnstyledButton>
        ) : (
          <span />
        )}
      </div>
      {row.ignored && (
        <Text size="xs" c="orange.8" className="parameter-picker-unused" data-testid="parameter-ignored">
          Raven ignores this line and uses its own value: {row.ignored}
        </Text>
      )}
      {row.unused && (
        <Text size="xs" c="orange.8" className="parameter-picker-unused" data-testid="parameter-unused">
          Raven's log on the last run: “{row.unused}”
        </Text>
      )}
      {hasClasses && open && (
        <div className="parameter-picker-classes">
          <Text size="xs" c="dimmed" mb={4}>
            {whole ? `${groupNote(row)} Clear the parameter to tune classes separately.` : 'Tune all classes together, or pick classes that move on their own.'}
          </Text>
          {row.classes.map((c) => {
            const key = classKey(row.name, c.className);
            return (
              <div key={key} className="parameter-picker-row">
                <Checkbox size="xs" checked={selected.includes(key)} disabled={whole} onChange={() => onToggle(key)} aria-label={`${row.name} ${classLabel(c.className)}`} />
                <Text size="sm" className="parameter-picker-name">
                  {classLabel(c.className)}
                </Text>
                <Text size="xs" c="dimmed" className="parameter-picker-num">
                  {significant(c.currentValue, 6)}
                </Text>
                <Text size="xs" c="dimmed" className="parameter-picker-num">
                  {range(c.suggestedMin, c.suggestedMax)}
                </Text>
                <span />
              </div>
            );
          })}
        </div>
      )}
    </li>
  );
}

export function ParameterPicker({ rows, selected, onToggle }: PickerProps) {
  if (rows.length === 0) {
    return (
      <Text size="sm" c="dimmed">
        No calibratable parameters found. Check that the project RVP has numeric parameters.
      </Text>
    );
  }
  return (
    <div className="parameter-picker" data-testid="parameter-picker">
      <div className="parameter-picker-row parameter-picker-head" aria-hidden>
        <span />
        <Text size="xs" fw={600}>
          Parameter
        </Text>
        <Text size="xs" fw={600} className="parameter-picker-num">
          Current
        </Text>
        <Text size="xs" fw={600} className="parameter-picker-num">
          Range
        </Text>
        <span />
      </div>
      <ul className="parameter-picker-list">
        {rows.map((row) => (
          <ParameterLine key={row.name} row={row} selected={selected} onToggle={onToggle} />
        ))}
      </ul>
    </div>
  );
}
