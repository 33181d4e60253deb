import { describe, expect, it } from 'vitest';

import { resultKeys } from '../views/results/queries';
import { calibrationKeys } from './calibrationQueries';
import { MODEL_READING_QUERIES, readsModelFiles } from './modelWrites';
import { queryKeys } from './queries';
import { reportKeys } from './reportQueries';
import { scenarioKeys } from './scenarioQueries';

type Factory = readonly unknown[] | ((...args: never[]) => readonly unknown[]);

const families: Record<string, Record<string, Factory>> = { queryKeys, scenarioKeys, calibrationKeys, reportKeys, resultKeys };

/** Keys that name no project: a comparison names its scenarios, a calibration's evaluations its session. */
const notOfAProject = new Set(['scenarioKeys.comparison', 'calibrationKeys.history']);

const project = 'project-1';
const keyOf = (factory: Factory) => (typeof factory === 'function' ? (factory as (...args: unknown[]) => readonly unknown[])(project, 'a', 'b', 'c') : factory);
const allKeys = Object.entries(families).flatMap(([family, factories]) => Object.entries(factories).map(([name, factory]) => ({ name: `${family}.${name}`, factory, key: keyOf(factory) })));
const projectKeys = allKeys.filter(({ name, factory }) => typeof factory === 'function' && !notOfAProject.has(name));

describe('the query keys', () => {
  // The end of a run and a model write refresh a project's answers by the id in second place.
  it.each(projectKeys.map(({ name, key }) => [name, key] as const))('of %s name the project second', (_name, key) => {
    expect(key[1]).toBe(project);
  });

  it.each([...MODEL_READING_QUERIES].map((first) => [first]))('refreshed after a model write include one that starts with "%s"', (first) => {
    const made = allKeys.filter(({ key }) => key[0] === first && readsModelFiles(key, project)).map(({ name }) => name);
    expect(made).not.toEqual([]);
  });

});
