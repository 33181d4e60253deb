// The calibration sessions the calibration panels can read.
import type { CalibrationSession } from '../../api/types';
import { methodLabel } from '../../lib/projectPages';

export interface SessionChoice {
  value: string;
  label: string;
}

const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);

/** "{algorithm} · {created, local} · {status}"; the id's first 8 characters when undated. */
export function sessionLabel(session: CalibrationSession): string {
  const id = text(session.calibration_id) ?? text(session.id) ?? '';
  const algorithm = text(session.algorithm);
  const created = text(session.created_at);
  const date = created ? new Date(created) : undefined;
  const when =
    date && !Number.isNaN(date.getTime())
      ? date.toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' })
      : id.slice(0, 8);
  return [algorithm ? methodLabel(algorithm) || 'Calibration' : 'Calibration', when, text(session.status)].filter(Boolean).join(' · ');
}

export function sessionChoices(sessions: readonly CalibrationSession[]): SessionChoice[] {
  const out: SessionChoice[] = [];
  for (const s of sessions) {
    const id = text(s.calibration_id) ?? text(s.id);
    if (id && !out.some((c) => c.value === id)) out.push({ value: id, label: sessionLabel(s) });
  }
  return out;
}
