/**
 * Where the keyboard goes when the wizard shows a new step: the step's heading, else its
 * first control, else the step itself, so that focus never falls to the page behind the
 * modal (a Continue button that unmounts or turns disabled drops it there).
 */
const CONTROLS = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusStep(step: HTMLElement | null): void {
  if (!step) return;
  const heading = step.querySelector<HTMLElement>('h1, h2, h3, h4, h5, h6');
  const target = heading ?? step.querySelector<HTMLElement>(CONTROLS) ?? step;
  if (target === heading || target === step) target.tabIndex = -1;
  target.focus();
}

/** Whether focus has left the dialog the step stands in (to the page body, or behind it). */
export function focusOutside(step: HTMLElement | null): boolean {
  const dialog = step?.closest('[role="dialog"]') ?? step;
  return !!dialog && !dialog.contains(document.activeElement);
}
