// The one zod the interface uses: jitless, so schemas never compile code with eval and keep working
// under a page policy without 'unsafe-eval'.
import { z } from "zod";

z.config({ jitless: true });

export { z };
