// While there are unsaved changes: the browser asks before the page goes away, and a click
// on a link to another page of the interface waits for the user's answer.
import { useEffect } from 'react';
import { useNavigate } from 'react-router';

export function useLeaveGuard(active: boolean, ask: () => Promise<boolean>): void {
  const navigate = useNavigate();
  useEffect(() => {
    if (!active) return undefined;
    const beforeUnload = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    const onClick = (event: MouseEvent) => {
      const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
      if (!(link instanceof HTMLAnchorElement) || link.target === '_blank' || event.button !== 0) return;
      const url = new URL(link.href, window.location.href);
      if (url.origin !== window.location.origin || url.pathname === window.location.pathname) return;
      event.preventDefault();
      event.stopPropagation();
      void ask().then((leave) => leave && navigate(url.pathname + url.search + url.hash));
    };
    window.addEventListener('beforeunload', beforeUnload);
    document.addEventListener('click', onClick, true);
    return () => {
      window.removeEventListener('beforeunload', beforeUnload);
      document.removeEventListener('click', onClick, true);
    };
  }, [active, ask, navigate]);
}
