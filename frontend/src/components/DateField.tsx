// A day typed and shown in the user's date format (the browser's own date field follows its
// locale instead), with the calendar of the browser's date field a click away. It hands
// "YYYY-MM-DD" days to its owner.
import { ActionIcon, TextInput, type TextInputProps } from '@mantine/core';
import { IconCalendar } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';

import { formatDay, parseDay } from './charts/chartFormat';
import { useDateFormats } from './charts/useDateFormats';
import './dateField.css';

export interface DateFieldProps extends Omit<TextInputProps, 'value' | 'onChange' | 'min' | 'max' | 'type'> {
  /** A "YYYY-MM-DD" day, or "" for none. */
  value: string;
  onChange(day: string): void;
  min?: string;
  max?: string;
}

const canShowPicker = typeof HTMLInputElement !== 'undefined' && 'showPicker' in HTMLInputElement.prototype;

export function DateField({ value, onChange, min, max, error, disabled, ...rest }: DateFieldProps) {
  const formats = useDateFormats();
  const shown = value === '' ? '' : formatDay(value, formats);
  const [text, setText] = useState(shown);
  const [typing, setTyping] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  // The text follows the value unless the user is in the middle of typing one.
  useEffect(() => {
    if (!typing) setText(shown);
  }, [shown, typing]);

  const day = text.trim() === '' ? '' : parseDay(text, formats.date);
  const outside = day !== undefined && day !== '' && ((min !== undefined && day < min) || (max !== undefined && day > max));
  const own =
    day === undefined
      ? `Write the day as ${formats.date}.`
      : outside
        ? `Pick a day from ${formatDay(min ?? day, formats)} to ${formatDay(max ?? day, formats)}.`
        : undefined;

  const type = (next: string) => {
    setTyping(true);
    setText(next);
    const parsed = next.trim() === '' ? '' : parseDay(next, formats.date);
    if (parsed !== undefined && parsed !== value) onChange(parsed);
  };

  const calendar = canShowPicker && !disabled && (
    <>
      <ActionIcon variant="subtle" color="gray" size="sm" aria-label="Choose on a calendar" onClick={() => picker.current?.showPicker()}>
        <IconCalendar size={14} />
      </ActionIcon>
      <input
        ref={picker}
        type="date"
        tabIndex={-1}
        aria-hidden
        className="date-field-picker"
        value={day ?? value}
        min={min}
        max={max}
        onChange={(e) => {
          setTyping(false);
          onChange(e.currentTarget.value);
        }}
      />
    </>
  );

  return (
    <TextInput
      {...rest}
      value={text}
      disabled={disabled}
      placeholder={formats.date}
      inputMode="numeric"
      autoComplete="off"
      error={error ?? (typing || value !== '' ? own : undefined)}
      onChange={(e) => type(e.currentTarget.value)}
      onBlur={(e) => {
        setTyping(false);
        rest.onBlur?.(e);
      }}
      rightSection={calendar || undefined}
      data-date-format={formats.date}
    />
  );
}
