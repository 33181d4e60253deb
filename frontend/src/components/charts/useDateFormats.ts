// The date and time formats of the open project's preferences (else the global ones), for
// every date a page shows.
import { useMemo } from 'react';
import { useParams } from 'react-router';

import { useEffectivePreferences } from '../../api/queries';
import { type DateFormats, datesInText, readDateFormats } from './chartFormat';

export function useDateFormats(): DateFormats {
  const { projectId } = useParams();
  const { preferences } = useEffectivePreferences(projectId);
  const text = JSON.stringify(readDateFormats(preferences));
  return useMemo(() => JSON.parse(text) as DateFormats, [text]);
}

/** Rewrites the "YYYY-MM-DD" days of a text the server wrote in the user's date format. */
export function useDated(): (text: string) => string {
  const formats = useDateFormats();
  return useMemo(() => (text: string) => datesInText(text, formats), [formats]);
}
