export const PRODUCT_NAME = 'Tolvane';
export const PRODUCT_TAGLINE = 'A workbench for the Raven Framework';
export const PRODUCT_VERSION = '1.3.1';
export const BRAND_MARK_URL = '/tolvane-mark.svg';
