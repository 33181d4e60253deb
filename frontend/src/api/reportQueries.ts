// Query hooks of the report panel: the report types, the preview of a report, and the
// project's report files.
import { keepPreviousData, useQuery } from '@tanstack/react-query';

import { reportingApi, type ReportRequest } from './reporting';

export const reportKeys = {
  templates: ['report-templates'] as const,
  preview: (projectId: string, request: ReportRequest) => ['report-preview', projectId, request] as const,
  list: (projectId: string) => ['reports', projectId] as const,
};

/** The report types never change while the program runs. */
export function useReportTemplates() {
  return useQuery({ queryKey: reportKeys.templates, queryFn: reportingApi.listTemplates, staleTime: Infinity, retry: false });
}

/** The report as it would be made now; the last preview stays shown while the next one is made. */
export function useReportPreview(request: ReportRequest, enabled: boolean) {
  return useQuery({
    queryKey: reportKeys.preview(request.project_id, request),
    queryFn: () => reportingApi.preview(request),
    enabled,
    staleTime: 30_000,
    placeholderData: keepPreviousData,
    retry: false,
  });
}

export function useReportFiles(projectId: string) {
  return useQuery({ queryKey: reportKeys.list(projectId), queryFn: () => reportingApi.list(projectId), staleTime: 10_000, retry: false });
}
