// The client module: every view reaches the API through these groups.
export { API_ORIGIN, WS_ORIGIN, ApiError, detailText, errorMessage, legalDocumentUrl, resolveApiOrigin, serviceApi } from './client';
export { calibrationApi } from './calibration';
export { dataApi } from './data';
export { diagnosticsApi, executionApi } from './execution';
export { modelsApi, templatesApi } from './models';
export { projectsApi } from './projects';
export { reportingApi, saveBlob } from './reporting';
export { resultsApi } from './results';
export { scenariosApi } from './scenarios';
export { monitoringApi, settingsApi } from './settings';
export { statisticsApi } from './statistics';
export type * from './types';
