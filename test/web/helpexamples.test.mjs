// Every query example of the help box runs through the built program, over small files in
// test/data/help shaped as the help describes them: the folder stands for the user's home, where
// the examples name their files (/home/tolvar/... and ~/...).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { root } from './browser.mjs';
import { programPath } from './service.mjs';
import { helpExamples } from './examples.mjs';

const home = path.join(root, 'test', 'data', 'help');

// Examples meant to fail, or that ask for a password, with what the test expects of each:
// {error: the message} or {password: the text typed at the prompt}. Every other example must run,
// and when it selects, give rows.
const marked = new Map([]);

function run(query, config, password) {
  const result = spawnSync(programPath(), ['-j', query.replaceAll('/home/tolvar/', `${home}/`)], {
    env: { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: config },
    input: password === undefined ? '' : `${password}\n`,
    encoding: 'utf8',
    timeout: 20000,
  });
  return { status: result.status, out: result.stdout, err: result.stderr };
}

test('every query example of the help runs over files shaped as the help describes', () => {
  const config = fs.mkdtempSync(path.join(os.tmpdir(), 'velmarin-help-'));
  try {
    const blocks = helpExamples();
    assert.ok(blocks.length >= 10, `${blocks.length} example blocks`);
    const queries = blocks.flat();
    for (const text of marked.keys()) assert.ok(queries.includes(text), `the marked example is gone: ${text}`);
    // The lines of one block run in order: a block may add an alias that its next line uses.
    for (const query of queries) {
      const mark = marked.get(query) ?? {};
      const { status, out, err } = run(query, config, mark.password);
      if (mark.error !== undefined) {
        assert.equal(status, 1, query);
        assert.ok(err.split('\n').includes(`Error: ${mark.error}`), `${query}\n${err}`);
        continue;
      }
      assert.equal(status, 0, `${query}\n${err}`);
      if (/^\s*(add|drop)\s/i.test(query)) {
        assert.equal(out, '', query);
        continue;
      }
      const result = JSON.parse(out);
      assert.ok(result.numrows > 0, `${query} gives no rows`);
    }
  } finally {
    fs.rmSync(config, { recursive: true, force: true });
  }
});
