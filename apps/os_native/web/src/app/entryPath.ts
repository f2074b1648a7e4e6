// The desktop window opens the entry page by its file name (torvik://localhost/index.html); the route
// tree knows that page as the start, "/". Any other path is the route's own.
export function routePathOf(pathname: string): string {
  return pathname === "/index.html" ? "/" : pathname;
}
