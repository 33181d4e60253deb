export const PRODUCT_NAME = 'Tolvane';
export const PRODUCT_TAGLINE = 'A workbench for the Raven Framework';
export const PRODUCT_VERSION = '1.3.1';
export const BRAND_MARK_URL = '/tolvane-mark.svg';
export const PRODUCT_WEBSITE = 'https://tolvane.org/';
export const RAVEN_WEBSITE = 'https://raven.uwaterloo.ca/';
export const RAVEN_MANUAL = 'https://raven.uwaterloo.ca/Downloads.html';
