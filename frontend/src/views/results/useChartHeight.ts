// The chart's height: the room below its top in the page's view, less a margin, kept within
// bounds; a fixed height until it has been measured.
import { useCallback, useEffect, useRef, useState } from 'react';

export const CHART_HEIGHT = { initial: 540, min: 280, max: 1400, margin: 56 } as const;

export const fitHeight = (top: number, bottom: number) => Math.round(Math.min(CHART_HEIGHT.max, Math.max(CHART_HEIGHT.min, bottom - top - CHART_HEIGHT.margin)));

export function useChartHeight() {
  const element = useRef<HTMLDivElement | null>(null);
  const [height, setHeight] = useState<number>(CHART_HEIGHT.initial);

  const measure = useCallback(() => {
    const box = element.current;
    if (!box) return;
    const view = document.getElementById('main-content');
    const bottom = view ? view.getBoundingClientRect().bottom : window.innerHeight;
    setHeight(fitHeight(box.getBoundingClientRect().top, bottom));
  }, []);

  const ref = useCallback(
    (node: HTMLDivElement | null) => {
      element.current = node;
      if (node) measure();
    },
    [measure],
  );

  useEffect(() => {
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [measure]);

  return { ref, height };
}
