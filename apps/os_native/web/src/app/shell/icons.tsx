// The navigation's pictures by name.
import {
  BarChart3,
  Building2,
  Calculator,
  FileText,
  Home,
  Landmark,
  Package,
  Receipt,
  ShieldCheck,
  ShoppingCart,
  Ticket,
  Users,
  type LucideIcon,
} from "lucide-react";

import type { IconName } from "../../navigation/navigation";

const ICONS: Readonly<Record<IconName, LucideIcon>> = {
  home: Home,
  receipt: Receipt,
  cart: ShoppingCart,
  landmark: Landmark,
  ticket: Ticket,
  users: Users,
  package: Package,
  chart: BarChart3,
  shield: ShieldCheck,
  calculator: Calculator,
  fileText: FileText,
};

export function NavIcon({ name, size = 16 }: { name: IconName; size?: number }) {
  const Icon = ICONS[name] ?? Building2;
  return <Icon size={size} aria-hidden="true" />;
}

// The router marks a link "active" by its own fuzzy rule; the shell highlights by its scoring instead.
export const OWN_HIGHLIGHT = {};
// The router's own "active" (and its aria-current) only for the exact address.
export const EXACT_MATCH = { exact: true, includeSearch: true } as const;
