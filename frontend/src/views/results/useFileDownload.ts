// Saving an output file from the results page, with the reason when it cannot be saved.
import { useState } from 'react';

import { errorMessage } from '../../api/client';
import { resultsApi } from '../../api/results';
import { useNotify } from '../../app/contexts/notify';

/** Saves a file's own content under its name, telling the user when that fails. */
export function useFileDownload(projectId: string) {
  const notify = useNotify();
  const [busy, setBusy] = useState<string | null>(null);
  const download = async (filename: string) => {
    setBusy(filename);
    try {
      await resultsApi.downloadOutputFile(projectId, filename);
    } catch (error) {
      notify.error(`Could not download ${filename}`, errorMessage(error));
    } finally {
      setBusy(null);
    }
  };
  return { busy, download };
}
