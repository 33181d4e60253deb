// The scenario list and builder as the end-to-end tests drive them.

export const scenarioList = (page) => page.getByTestId('scenario-list');
export const scenarioBuilder = (page) => page.getByRole('dialog', { name: /^(New scenario|Edit “.*”)$/ });

/** Opens the builder for a new scenario from the list's menu. */
export async function openNewScenario(page) {
  await scenarioList(page).getByRole('button', { name: 'New or run' }).click();
  await page.getByRole('menuitem', { name: 'New scenario…' }).click();
  await scenarioBuilder(page).waitFor();
  return scenarioBuilder(page);
}

export async function chooseType(page, dialog, label) {
  await dialog.getByRole('combobox', { name: 'Scenario type' }).click();
  await page.getByRole('option', { name: label, exact: true }).click();
}
