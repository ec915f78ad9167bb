// Codes shared with the service, the requests the page sends, and the row helpers of the result tables.
// Plain JavaScript without the page's libraries, so `node --test` can load it.

export const bit = {
  // reply status of the query route
  DAT_BLANK: 0, DAT_ERROR: 1, DAT_GOOD: 2, DAT_BADPATH: 4, DAT_IOERR: 8,
  // file output bits (fileIO)
  F_CSV: 32, F_JSON: 64, F_OPEN: 128, F_SAVE: 256, F_GCSV: 512,
  // WebSocket message types
  SK_MSG: 0, SK_PING: 1, SK_PONG: 2, SK_STOP: 3, SK_DIRLIST: 4, SK_FILECLICK: 5, SK_PASS: 6, SK_ID: 7,
  // column types
  T_NULL: 0, T_INT: 1, T_FLOAT: 2, T_DATE: 3, T_DURATION: 4, T_STRING: 5, T_UNKNOWN: 6,
  // not used by the page
  CON_BLANK: 0, CON_ERROR: 1, CON_CHANGED: 2, CON_UNCHANGED: 4, CON_CHECKED: 8,
  FP_CWD: 0, FP_SERROR: 2, FP_SCHANGED: 4, FP_OERROR: 8, FP_OCHANGED: 16,
};

// Column type names by type code.
export const typeNames = ['Null', 'Int', 'Float', 'Date', 'Duration', 'Text', 'Unknown'];

export function typeName(code) {
  return typeNames[code] ?? typeNames[bit.T_UNKNOWN];
}

// Every address is a path on the page's own origin, so the service may listen on any port.
export const route = {
  getState: '/info?info=getState',
  setState: '/info?info=setState',
  fileClick: '/info?info=fileClick',
  query: '/query/',
};

// The WebSocket channel lives on the host the page came from, on the port the service names in its state.
export function socketUrl(location, port) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.hostname}:${port}/socket/`;
}

// A port the service named, or null when the state holds none that can be used.
export function socketPort(state) {
  const port = state && state.wsPort;
  return Number.isInteger(port) && port > 0 && port < 65536 ? port : null;
}

// The key of this run of the service. The printed address carries it in its fragment (#token=...),
// which a browser sends to no server; the page moves it into this origin's session storage (kept
// apart by port, and kept across reloads of the tab), takes it out of the address bar, and sends
// it with every request to the service and with its channel's handshake. No other site or port
// can read it, and no cookie carries it.
const tokenKey = 'velmarin-token';
export const access = {
  token: '', // empty: the page has no key and sends nothing
  onRefused: () => {}, // called when the page has lost its key: refused by the service, or the service is gone
  channelClosed: false, // the page's channel closed: a request that now fails means the service is gone
  forget: () => {}, // takes the key out of the tab's storage
};

// The key in the address's fragment, else the one the tab kept; '' when neither holds one.
// `win` is the window (its location, history and sessionStorage).
export function takeToken(win) {
  access.forget = () => {
    try {
      win.sessionStorage.removeItem(tokenKey);
    } catch (e) {
      // Storage may be off: then it holds no key either.
    }
  };
  const found = /(?:^#|&)token=([0-9a-f]{32})(?:&|$)/.exec(win.location.hash);
  if (found) {
    try {
      win.sessionStorage.setItem(tokenKey, found[1]);
    } catch (e) {
      // Storage may be off: the key still serves this load of the page.
    }
    win.history.replaceState(null, '', win.location.pathname + win.location.search);
    return found[1];
  }
  try {
    return win.sessionStorage.getItem(tokenKey) ?? '';
  } catch (e) {
    return '';
  }
}

// The subprotocols the page offers its channel: the service answers with the first, and reads the
// key from the second.
export function socketProtocols(token) {
  return ['velmarin', `velmarin.token.${token}`];
}

// Whether the service refused the page itself: its key (401), or its origin or name (403), which
// are those of an earlier run when the service was started again since.
export function refusedPage(status) {
  return status === 401 || status === 403;
}

// The page's key is of no use any more (the service refused it), or its service is gone (its
// channel closed, and then a request was refused or went unanswered): whatever holds the port now,
// or later, gets nothing more from this page. The key is dropped, here and in the tab's storage.
function loseKey() {
  access.token = '';
  access.forget();
  access.onRefused();
}

// Sends one request to the service, with the key. The reply is {httpStatus} alone for an HTTP error
// status, else {httpStatus, body} with the body parsed as JSON; a failed connection or a body that is
// not JSON throws, and so does a request of a page that holds no key (it sends nothing). A refused
// page (refusedPage), or a failed request once the channel has closed, drops the key (loseKey).
export async function requestJson(path, body) {
  if (access.token === '') throw new Error('the page holds no key of its service');
  const init = {
    method: body === undefined ? 'GET' : 'POST',
    mode: 'same-origin',
    cache: 'no-store',
    redirect: 'follow',
    referrerPolicy: 'no-referrer',
    headers: { Authorization: `Bearer ${access.token}` },
  };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let reply;
  try {
    reply = await fetch(path, init);
  } catch (e) {
    if (access.channelClosed) loseKey();
    throw e;
  }
  if (refusedPage(reply.status) || (reply.status >= 400 && access.channelClosed)) loseKey();
  if (reply.status >= 400) return { httpStatus: reply.status };
  return { httpStatus: reply.status, body: await reply.json() };
}

// A file path as a query names it: between single quotes, or between double quotes when it holds a
// single quote. A quoted text ends at the next quote of its kind and knows no escape, so a path that
// holds both kinds cannot be named: null.
export function quotedPath(path) {
  if (!path.includes("'")) return `'${path}'`;
  if (!path.includes('"')) return `"${path}"`;
  return null;
}

// The folder of a typed file path: the text before its last slash ("/" for a file at the top, "~/"
// for one in the home folder, as the service reads "~/" alone), or "." for a bare file name, which
// the service reads from the folder it was started in.
export function folderOf(path) {
  const at = path.lastIndexOf('/');
  if (at < 0) return '.';
  if (at === 0) return '/';
  const folder = path.slice(0, at);
  return folder === '~' ? '~/' : folder;
}

// The history with one more entry, of this page's submission `entry.serial`: after the saved entries
// and those of earlier submissions, before those of later ones, whose replies came first. The
// position moves to it when it is the latest submission's, else stays on the entry it showed.
export function withHistoryEntry(history, position, entry, latest) {
  let at = history.findIndex((e, i) => i > 0 && (e.serial ?? 0) > entry.serial);
  if (at < 0) at = history.length;
  return {
    queryHistory: [...history.slice(0, at), entry, ...history.slice(at)],
    historyPosition: latest ? at : position + (at <= position ? 1 : 0),
  };
}

// A query's text cut to one line, to name the query: its first line that is not blank, at most `most`
// characters, with "…" where anything was cut.
export function firstLine(text, most = 80) {
  const lines = String(text).trim().split('\n');
  let line = lines[0].trim();
  let cut = lines.length > 1;
  if (line.length > most) {
    line = line.slice(0, most).trimEnd();
    cut = true;
  }
  return cut ? `${line} …` : line;
}

export function isObject(v) {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// Text order by UTF-16 code units: "10" before "9", "B" before "a".
export function compareText(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// The number a cell of an Int or Float column holds, or NaN for an empty cell (a null) or any other text.
export function cellNumber(text) {
  const t = String(text).trim();
  if (t === '') return NaN;
  if (/^[+]?inf(inity)?$/i.test(t)) return Infinity;
  if (/^-inf(inity)?$/i.test(t)) return -Infinity;
  return Number(t);
}

// Sorts rows by one column; numeric columns compare as numbers, with cells that hold no number
// (empty cells, "nan") after all numbers in either direction.
export function sortRows(rows, col, numeric, ascending) {
  const sign = ascending ? 1 : -1;
  if (!numeric) {
    return rows.slice().sort((a, b) => sign * compareText(String(a[col] ?? ''), String(b[col] ?? '')));
  }
  const keyed = rows.map((row) => ({ row, n: cellNumber(row[col] ?? '') }));
  keyed.sort((a, b) => {
    const an = Number.isNaN(a.n);
    const bn = Number.isNaN(b.n);
    if (an || bn) return an === bn ? compareText(String(a.row[col] ?? ''), String(b.row[col] ?? '')) : an ? 1 : -1;
    return a.n === b.n ? 0 : sign * (a.n < b.n ? -1 : 1);
  });
  return keyed.map((k) => k.row);
}

// The distinct values of one column, sorted as texts.
export function distinctValues(rows, col) {
  return [...new Set(rows.map((row) => String(row[col] ?? '')))].sort(compareText);
}

// The rows whose value in the column equals the wanted value, compared as upper-cased texts
// ("1.0" is not "1"); every row for the value "*".
export function filterRows(rows, col, value) {
  if (value === '*') return rows;
  const want = String(value).toUpperCase();
  return rows.filter((row) => String(row[col] ?? '').toUpperCase() === want);
}

// Whether the version the update endpoint reported is newer than ours, comparing the texts.
export function isNewerVersion(current, latest) {
  return current !== '' && typeof latest === 'string' && latest > current;
}

// ---- Showing only the cells of a table that are in view or near it

// What a cell shows as a line break: a line feed, and each other character that ends a line
// wherever it stands (vertical tab, form feed, next line, line separator, paragraph separator),
// which the browser would otherwise show as a box or as nothing. A carriage return is shown as a
// blank, as the browser shows it.
const lineBreak = /[\n\v\f\x85\u2028\u2029]/;
const everyLineBreak = /[\n\v\f\x85\u2028\u2029]/g;

export function hasLineBreak(text) {
  return lineBreak.test(text);
}

// The lines of a text as a cell shows them.
export function cellLines(text) {
  return text.split(everyLineBreak);
}

// The number of line breaks in a text.
export function lineBreaks(text) {
  if (!lineBreak.test(text)) return 0;
  return text.match(everyLineBreak).length;
}

// A table's rows or columns laid one after another, from where each begins: `starts` holds count + 1
// offsets, the last being the end of the last. Gives {count, total, top(i), indexAt(y)}: their number,
// their size together, where i begins (the end for i = count), and the one at y (the first or the last
// beyond the ends).
function spanLayout(starts) {
  const count = starts.length - 1;
  const last = Math.max(0, count - 1);
  return {
    count,
    total: starts[count],
    top: (i) => starts[i],
    indexAt: (y) => {
      let lo = 0;
      let hi = last;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (starts[mid] <= y) lo = mid;
        else hi = mid - 1;
      }
      return lo;
    },
  };
}

// Where each row of a result table lies, without laying the table out: a row is `base` pixels high,
// and `line` pixels more for each line break of its tallest shown cell. `breaking` lists the shown
// columns that hold a line break somewhere; without one every row is `base` high.
export function rowLayout(rows, breaking, base, line) {
  const count = rows.length;
  if (breaking.length === 0) {
    const last = Math.max(0, count - 1);
    return {
      count,
      total: count * base,
      top: (i) => i * base,
      indexAt: (y) => Math.min(last, Math.max(0, Math.floor(y / base))),
    };
  }
  const tops = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) {
    const row = rows[i];
    let most = 0;
    for (const c of breaking) {
      const v = row[c];
      if (v !== undefined && v !== null) most = Math.max(most, lineBreaks(String(v)));
    }
    tops[i + 1] = tops[i] + base + most * line;
  }
  return spanLayout(tops);
}

// Where each shown column of a result table lies, from the left end of its first: `widths` by
// column, `shown` the columns shown, in order.
export function columnLayout(widths, shown) {
  const lefts = new Float64Array(shown.length + 1);
  shown.forEach((c, k) => {
    lefts[k + 1] = lefts[k] + widths[c];
  });
  return spanLayout(lefts);
}

// The rows (or columns) to render, {first, end} (end excluded), for a view of `size` pixels from
// `from`: those in view and those within `margin` pixels before and after. The ones rendered so far,
// `current`, are kept while they hold every one in view, so a scroll renders again only once in a while.
export function spanWindow(layout, from, size, margin, current) {
  if (layout.count === 0) return { first: 0, end: 0 };
  const seenFirst = layout.indexAt(from);
  const seenEnd = layout.indexAt(from + size) + 1;
  if (current && current.first <= seenFirst && seenEnd <= current.end && current.end <= layout.count) return current;
  return { first: layout.indexAt(from - margin), end: layout.indexAt(from + size + margin) + 1 };
}

// A line of a cell as the table shows it: runs of blanks as one, none at either end.
export function shownLine(line) {
  return line.replace(/[ \t\r\n]+/g, ' ').replace(/^ | $/g, '');
}

// The width of the widest line among the texts, or `least` when none is wider, measuring only a few
// of them: `estimate(line)` is quick and never below what `measure(shownLine(line))` gives, which is
// exact and slow. Lines estimated at `least` or less cannot be wider and are never measured; of the
// others, the line of the widest estimate is measured first, then only lines whose estimate is above
// the widest width measured so far, from the widest estimate down.
export function widestLine(texts, estimate, measure, least = 0) {
  const lines = [];
  const estimates = [];
  let most = -1;
  const add = (line) => {
    const e = estimate(line);
    if (e <= least) return;
    if (most < 0 || e > estimates[most]) most = estimates.length;
    lines.push(line);
    estimates.push(e);
  };
  for (const text of texts) {
    const t = String(text ?? '');
    if (hasLineBreak(t)) cellLines(t).forEach(add);
    else add(t);
  }
  if (most < 0) return least;
  let widest = Math.max(least, measure(shownLine(lines[most])));
  const rest = [];
  estimates.forEach((e, i) => {
    if (e > widest && i !== most) rest.push(i);
  });
  rest.sort((a, b) => estimates[b] - estimates[a]);
  for (const i of rest) {
    if (estimates[i] <= widest) break;
    widest = Math.max(widest, measure(shownLine(lines[i])));
  }
  return widest;
}
