// Every main view at a common laptop window, in both themes.
import { walkViewsAt } from './support/view-walk.mjs';

walkViewsAt(1440, 900);
