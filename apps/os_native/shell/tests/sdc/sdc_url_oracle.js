// Checks the SDC proxy's URL corpus against the npm package whatwg-url, the URL Standard's reference
// implementation: every row must parse to its href and host, or fail where it is marked so.
'use strict';
let URL;
try {
  ({ URL } = require('whatwg-url'));
} catch (e) {
  console.log('whatwg-url is not installed; skipped');
  process.exit(77);
}
const cases = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
let failed = 0;
for (const c of cases) {
  let got;
  try {
    const u = new URL(c.input);
    got = { href: u.href, host: u.hostname };
  } catch (e) {
    got = { failure: true };
  }
  const want = c.failure ? { failure: true } : { href: c.href, host: c.host };
  if (JSON.stringify(got) !== JSON.stringify(want)) {
    failed++;
    console.log(`MISMATCH ${JSON.stringify(c.input)}: whatwg-url ${JSON.stringify(got)}, corpus ${JSON.stringify(want)}`);
  }
}
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
