import {
  Activity,
  ChartColumn,
  CloudDownload,
  Cpu,
  Info,
  KeyRound,
  LayoutDashboard,
  Lock,
  MessageSquare,
  Settings,
  Shield,
  type LucideIcon,
} from "lucide-react";
import type { ViewId } from "../lib/viewIds";

export interface ViewEntry {
  id: ViewId;
  label: string;
  icon: LucideIcon;
}

// The sidebar's order.
export const views: ViewEntry[] = [
  { id: "overview", label: "Overview", icon: LayoutDashboard },
  { id: "chat", label: "Vorsel Assistant", icon: MessageSquare },
  { id: "playground", label: "Security Inspector", icon: Shield },
  { id: "models", label: "Models & Runtime", icon: Cpu },
  { id: "providers", label: "Providers", icon: KeyRound },
  { id: "logs", label: "Activity Logs", icon: Activity },
  { id: "benchmarks", label: "Benchmarks", icon: ChartColumn },
  { id: "updates", label: "Updates", icon: CloudDownload },
  { id: "settings", label: "Settings", icon: Settings },
  { id: "privacy", label: "Privacy", icon: Lock },
  { id: "about", label: "About", icon: Info },
];
