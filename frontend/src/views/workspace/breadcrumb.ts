// The header's section and title for a path inside a project.
import { pageOf, RESULT_VIEWS } from '../../lib/projectPages';

export interface Crumb {
  section: string;
  title: string;
  file?: boolean;
}

const decode = (text: string) => {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
};

/** `rest` is the path below /project/{id}, e.g. "/file/model.rvi". */
export function breadcrumb(rest: string): Crumb {
  const file = /^\/file\/([^/]+)/.exec(rest);
  if (file) return { section: 'Files', title: decode(file[1]!), file: true };
  const data = /^\/data\/([^/]+)/.exec(rest);
  if (data) return { section: 'Data', title: decode(data[1]!) };
  if (rest === '/config' || rest === '/config/') return { section: 'Project', title: 'Overview' };
  if (rest === '/run' || rest.startsWith('/run/')) return { section: 'Results', title: 'Runs' };
  const results = /^\/results(?:\/([^/]+))?/.exec(rest);
  if (results) {
    const view = RESULT_VIEWS.find((v) => v.id === results[1]) ?? RESULT_VIEWS[0]!;
    return { section: 'Results', title: view.title };
  }
  if (rest === '/map') return { section: 'Files', title: 'Map' };
  if (rest === '/layout') return { section: 'Files', title: 'Model diagram' };
  if (rest === '/wiki') return { section: 'Reference', title: 'Raven reference' };
  return { section: 'Results', title: pageOf(rest)?.label ?? 'Project' };
}

/** Pages that fill the centre without scrolling it. */
export function fillsCentre(rest: string): boolean {
  return /^\/(config\/editor|file\/|layout$|map$)/.test(rest);
}
