// The settings area's frame; its page list arrives with the shell's navigation.
import { Outlet } from "@tanstack/react-router";

export default function SettingsLayout() {
  return (
    <div data-settings-layout="">
      <Outlet />
    </div>
  );
}
