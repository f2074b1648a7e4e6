// "/events/$eventId/tickets": the event's sold tickets.
import { useQuery } from "@tanstack/react-query";
import { Link, useParams } from "@tanstack/react-router";

import { EmptyState, PageWithBreadcrumb } from "../../blocks/parts";
import { queryKey } from "../../contract/client";
import { useTranslations } from "../../i18n/MessageProvider";
import { readEvents } from "../data";
import { TicketsTable } from "./TicketsTable";

export default function EventTicketsPage() {
  const t = useTranslations("events");
  const { eventId } = useParams({ strict: false }) as { eventId: string };
  const event = useQuery({ queryKey: queryKey("events.getEvent", { id: eventId }), queryFn: () => readEvents.getEvent(eventId), retry: false });
  if (event.isPending) {
    return <p className="muted">{t("tickets.loading")}</p>;
  }
  if (!event.data) {
    return (
      <EmptyState
        title={t("tickets.eventNotFound")}
        actions={
          <Link to={"/events" as never} className="btn">
            {t("tickets.backToEvents")}
          </Link>
        }
      />
    );
  }
  return (
    <PageWithBreadcrumb
      breadcrumb={<Link to={`/events/${eventId}` as never}>{t("tickets.backToEvent", { name: event.data.name })}</Link>}
      title={t("tickets.title")}
      actions={
        <Link to={`/events/${eventId}` as never} className="btn">
          {t("tickets.event")}
        </Link>
      }
    >
      <TicketsTable scope={{ eventId }} />
    </PageWithBreadcrumb>
  );
}
