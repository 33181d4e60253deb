// Which names are Raven input files.

/** Raven input files: a name ending in ".rv" and one letter, in any case. */
export const isRavenInput = (name: string) => /\.rv[a-z]$/i.test(name);
