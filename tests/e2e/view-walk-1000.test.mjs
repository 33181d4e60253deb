// Every main view at the smallest window the interface is made for, in both themes.
import { walkViewsAt } from './support/view-walk.mjs';

walkViewsAt(1000, 700);
