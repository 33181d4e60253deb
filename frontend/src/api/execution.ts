import { http } from './client';
import type { ExecutionRecord } from './types';

export const executionApi = {
  execute: (projectId: string, options: Record<string, unknown> = {}, force = false) =>
    http.post<ExecutionRecord>('/api/execution', { project_id: projectId, options, force }),
  getStatus: (executionId: string) => http.get<ExecutionRecord>(`/api/execution/${executionId}`),
  getQueueStatus: (executionId: string) => http.get<unknown>(`/api/execution/${executionId}/queue-status`),
  getGlobalQueueStatus: () => http.get<unknown>('/api/execution/queue/status'),
  getProjectExecutions: (projectId: string) => http.get<unknown>(`/api/execution/project/${projectId}`),
  cancel: (executionId: string) => http.post<unknown>(`/api/execution/${executionId}/cancel`),
  getLogs: (executionId: string, limit?: number, offset?: number) =>
    http.get<unknown>(`/api/execution/${executionId}/logs`, { query: { limit, offset } }),
  /** The run WebSocket's address (with the token). */
  socketUrl: (executionId: string) => http.webSocketUrl(`/api/execution/ws/${executionId}`),
};

export const diagnosticsApi = {
  validateModel: (projectId: string, strict = false) =>
    http.post<unknown>('/api/diagnostics/validate', { project_id: projectId, strict }),
  diagnose: (projectId: string, executionId: string) =>
    http.post<unknown>('/api/diagnostics/diagnose', { project_id: projectId, execution_id: executionId }),
  healthCheck: (projectId: string) => http.get<unknown>(`/api/diagnostics/health-check/${projectId}`),
};
