import { type PointerEvent, useRef } from 'react';

/** A drag handle between two columns; `onResize` gets the pixel movement since the drag began. */
export function ResizeHandle({ onResize, label, axis = 'x' }: { onResize(delta: number, start: boolean): void; label: string; axis?: 'x' | 'y' }) {
  const origin = useRef<number | null>(null);
  const down = (event: PointerEvent<HTMLDivElement>) => {
    origin.current = axis === 'x' ? event.clientX : event.clientY;
    event.currentTarget.setPointerCapture(event.pointerId);
    onResize(0, true);
  };
  const move = (event: PointerEvent<HTMLDivElement>) => {
    if (origin.current === null) return;
    onResize((axis === 'x' ? event.clientX : event.clientY) - origin.current, false);
  };
  const up = () => {
    origin.current = null;
  };
  return (
    <div
      className={`resize-handle resize-handle-${axis}`}
      role="separator"
      aria-label={label}
      aria-orientation={axis === 'x' ? 'vertical' : 'horizontal'}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
    />
  );
}
