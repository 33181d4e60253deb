// A visual editor's configuration bound to the file's text: parsed again when the text
// changes from outside, turned back into text 150 ms after the last edit.
import { useCallback, useEffect, useRef, useState } from 'react';

export interface SaveControl {
  run(): void;
  label: string;
  disabled: boolean;
}

export interface VisualEditorProps {
  filename: string;
  text: string;
  projectId: string;
  onSave(text: string): Promise<void> | void;
  onDraftChange(text: string): void;
  draftSync: boolean;
  canWrite: boolean;
  registerSave(control: SaveControl | null): void;
  onRvpRepaired?(content: string): void;
  rvtAttach?: { role: 'forcing' | 'observation'; file: string } | null;
  onRvtAttachDone?(): void;
  /** Parse warnings of the file, as computed by the page for the safety. */
  warnings: readonly string[];
}

const REMEMBERED = 30;
const DELAY_MS = 150;

export function useVisualConfig<C>(props: VisualEditorProps, parse: (text: string) => C, write: (config: C, text: string) => string, saveLabel = 'Save changes') {
  const { text, onDraftChange, draftSync, canWrite, onSave, registerSave } = props;
  const [config, setConfigState] = useState<C>(() => parse(text));
  const produced = useRef<string[]>([]);
  const latestText = useRef(text);
  const latestConfig = useRef(config);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const dirty = useRef(false);
  latestText.current = text;
  // The page hands new callbacks on every render; read them through refs so the save
  // control registered with the page stays the same object and registering ends.
  const callbacks = useRef({ write, onDraftChange, onSave });
  callbacks.current = { write, onDraftChange, onSave };

  useEffect(() => {
    if (produced.current.includes(text)) return;
    const next = parse(text);
    latestConfig.current = next;
    setConfigState(next);
    // Only the text decides what to parse; a new parser each render must not re-parse.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text]);

  const flush = useCallback(() => {
    if (pending.current) clearTimeout(pending.current);
    pending.current = null;
    if (!dirty.current) return;
    dirty.current = false;
    const out = callbacks.current.write(latestConfig.current, latestText.current);
    produced.current = [...produced.current.slice(-(REMEMBERED - 1)), out];
    callbacks.current.onDraftChange(out);
  }, []);

  useEffect(() => () => flush(), [flush]);

  const setConfig = useCallback(
    (update: C | ((old: C) => C)) => {
      if (!canWrite) return;
      const next = typeof update === 'function' ? (update as (old: C) => C)(latestConfig.current) : update;
      latestConfig.current = next;
      setConfigState(next);
      if (!draftSync) return;
      dirty.current = true;
      if (pending.current) clearTimeout(pending.current);
      pending.current = setTimeout(flush, DELAY_MS);
    },
    [canWrite, draftSync, flush],
  );

  const save = useCallback(() => {
    if (!canWrite) return;
    if (pending.current) clearTimeout(pending.current);
    pending.current = null;
    dirty.current = false;
    const out = callbacks.current.write(latestConfig.current, latestText.current);
    produced.current = [...produced.current.slice(-(REMEMBERED - 1)), out];
    void callbacks.current.onSave(out);
  }, [canWrite]);

  useEffect(() => {
    registerSave({ run: save, label: saveLabel, disabled: !canWrite });
    return () => registerSave(null);
  }, [registerSave, save, saveLabel, canWrite]);

  return { config, setConfig, readOnly: !canWrite };
}
