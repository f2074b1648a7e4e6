// The job procedure over the double's job queue: the caller's organisation sees its own jobs only.
import type { HandlerContext } from "../server";
import type { JobStatusView } from "../state";

export function jobStatus(input: { jobId: string }, ctx: HandlerContext): JobStatusView | null {
  return ctx.organisation ? ctx.jobs.status(input.jobId, ctx.organisation.id) : null;
}
