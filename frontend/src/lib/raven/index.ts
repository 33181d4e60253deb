export * from './processes';
export * from './vocabulary';
