import { BRAND_MARK_URL, PRODUCT_NAME } from '../lib/product';

export function BrandMark({ size = 24 }: { size?: number }) {
  return <img src={BRAND_MARK_URL} width={size} height={size} alt={`${PRODUCT_NAME} logo`} style={{ display: 'block' }} />;
}
