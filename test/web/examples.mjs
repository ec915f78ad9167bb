// The query examples of the help box, read from its source: every `<Example lines={[...]} />` of
// web/src/help.js, each line one query, in the order the box shows them.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { root } from './browser.mjs';

export function helpExamples() {
  const source = fs.readFileSync(path.join(root, 'web', 'src', 'help.js'), 'utf8');
  const blocks = [...source.matchAll(/<Example lines=\{(\[[\s\S]*?\])\} \/>/g)];
  // An example block written another way would be missed: refuse it rather than test less.
  const uses = source.match(/<Example\b/g) ?? [];
  if (uses.length !== blocks.length) throw new Error(`help.js has ${uses.length} examples, ${blocks.length} of them readable`);
  return blocks.map((m) => Array.from(vm.runInNewContext(m[1], {}), String));
}
