// One confirmation dialog for the whole interface; a new request answers a pending one with false.
// It opens on the safe choice, and closed it gives the focus back to what opened it, or,
// when that is gone (the row it deleted), to the request's stand-in.
import { Button, Group, Modal, Text } from '@mantine/core';
import { createContext, type ReactNode, useCallback, useContext, useRef, useState } from 'react';

import { returnFocus } from '../focusReturn';

export interface ConfirmRequest {
  title: string;
  description?: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
  /** Where the focus goes after the dialog when its opener is gone. */
  focusAfter?: () => HTMLElement | null;
}

type Confirm = (request: ConfirmRequest) => Promise<boolean>;

const ConfirmContext = createContext<Confirm | null>(null);

export function ConfirmDialogProvider({ children }: { children: ReactNode }) {
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  const pending = useRef<((answer: boolean) => void) | null>(null);
  const opener = useRef<{ element: HTMLElement | null; after?: () => HTMLElement | null }>({ element: null });

  const settle = useCallback((answer: boolean) => {
    pending.current?.(answer);
    pending.current = null;
    setRequest(null);
  }, []);

  const confirm = useCallback<Confirm>((next) => {
    pending.current?.(false);
    opener.current = { element: document.activeElement instanceof HTMLElement ? document.activeElement : null, after: next.focusAfter };
    setRequest(next);
    return new Promise<boolean>((resolve) => {
      pending.current = resolve;
    });
  }, []);

  return (
    <ConfirmContext.Provider value={confirm}>
      {children}
      <Modal
        opened={request !== null}
        onClose={() => settle(false)}
        title={request?.title}
        centered
        size="sm"
        zIndex={400}
        onExitTransitionEnd={() => returnFocus(opener.current.element, () => opener.current.after?.() ?? null, () => document.getElementById('main-content'))}
      >
        {typeof request?.description === 'string' ? <Text size="sm">{request.description}</Text> : request?.description}
        <Group justify="flex-end" mt="lg" gap="sm">
          <Button variant="default" onClick={() => settle(false)} data-autofocus>
            {request?.cancelLabel ?? 'Cancel'}
          </Button>
          <Button color={request?.destructive ? 'red' : undefined} onClick={() => settle(true)}>
            {request?.confirmLabel ?? 'Continue'}
          </Button>
        </Group>
      </Modal>
    </ConfirmContext.Provider>
  );
}

export function useConfirm(): Confirm {
  const confirm = useContext(ConfirmContext);
  if (!confirm) throw new Error('useConfirm must be used within ConfirmDialogProvider');
  return confirm;
}
