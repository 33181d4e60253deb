// Where focus goes once a control's work is done: back to the control (a button that was
// disabled while it worked, the opener of a dialog), or to a stand-in when the control is
// gone (a deleted row's button). Never the bare page body, and never away from where the
// user has since moved it.

type Target = HTMLElement | null | (() => HTMLElement | null);

// A control marked aria-disabled stays focusable on purpose: the focus may rest on it.
function focusable(element: HTMLElement | null): element is HTMLElement {
  return element !== null && element.isConnected && !element.hasAttribute('disabled');
}

const focusLost = () => !document.activeElement || document.activeElement === document.body;

function focusFirst(targets: Target[]): boolean {
  const target = targets.map((t) => (typeof t === 'function' ? t() : t)).find(focusable);
  if (!target) return false;
  if (!target.hasAttribute('tabindex') && !target.matches('a[href], button, input, select, textarea')) target.setAttribute('tabindex', '-1');
  target.focus();
  return true;
}

/**
 * Watches the page for a while: while the focus stays on `held` nothing is done; once it has
 * dropped to the body, the first target that can take it gets it; once it is anywhere else,
 * the watch ends. Timed rather than by frames, which a busy or hidden page draws slowly.
 */
function watchFocus(held: Element | null, targets: Target[], forMs: number): void {
  const until = Date.now() + forMs;
  const attempt = () => {
    const active = document.activeElement;
    // A closing dialog still holds the focus until it hands it back, and a button disabled
    // while it works until the browser moves the focus off it.
    const waiting = active === held || (held !== null && active?.closest('[role="dialog"]')) || active?.hasAttribute('disabled');
    if (!focusLost() && !waiting) return;
    if (focusLost() && focusFirst(targets)) return;
    if (Date.now() < until) window.setTimeout(attempt, WATCH_STEP_MS);
  };
  window.setTimeout(attempt, 0);
}

const WATCH_STEP_MS = 30;

/**
 * Gives the focus back to the first of the targets that can take it once the page has
 * settled (a loading button is enabled again a moment later), while nothing else holds the
 * focus. A target may be a function, read each time, for a control drawn anew.
 */
export function returnFocus(...targets: Target[]): void {
  watchFocus(null, targets, 3000);
}

/**
 * When the control that opened a confirmation is removed by what it confirmed (its row
 * deleted), the focus goes to the first target that can take it.
 */
export function focusWhenRemoved(opener: Element | null, ...targets: Target[]): void {
  watchFocus(opener, targets, 15_000);
}

/**
 * After a side panel's link has opened a page, the focus goes to that page's content, so that
 * the next Tab is in the page rather than in the rest of the panel and round the whole window.
 */
export function focusMainContent(): void {
  window.setTimeout(() => {
    const main = document.getElementById('main-content');
    if (!main) return;
    if (!main.hasAttribute('tabindex')) main.setAttribute('tabindex', '-1');
    main.focus({ preventScroll: true });
  }, 0);
}

/** The heading of the view on screen: a project view's title in its header, the dashboard's heading. */
const viewHeading = () => document.querySelector<HTMLElement>('h1');

const HEADING_WATCH_MS = 3000;

/**
 * After a page was opened by something that goes away with it (a palette entry, a project's
 * row, a panel that was replaced), the focus goes to the new view's heading. Until the watch
 * ends, a focus handed back to the body or to `previous` (the closed palette's opener) is put
 * on the heading again; a focus the user put anywhere else is left there.
 */
export function focusViewHeading(previous: Element | null = null): void {
  const until = Date.now() + HEADING_WATCH_MS;
  const attempt = () => {
    const active = document.activeElement;
    const heading = viewHeading();
    const handedBack = focusLost() || active === previous || Boolean(active?.closest('[role="dialog"]'));
    if (!handedBack && active !== heading) return;
    if (heading && active !== heading && !active?.closest('[role="dialog"]')) focusFirst([heading]);
    if (Date.now() < until) window.setTimeout(attempt, WATCH_STEP_MS);
  };
  window.setTimeout(attempt, 0);
}
