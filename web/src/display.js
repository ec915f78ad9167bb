// One query's result: its band (query text, row filter, column chooser, row count) and its table,
// which puts in the page only the cells in view or near them.
import React from 'react';
import {
  bit, typeName, sortRows, distinctValues, filterRows, rowLayout, columnLayout, spanWindow, widestLine,
  hasLineBreak, cellLines, lineBreaks,
} from './utils.js';

// Line breaks inside names and values are shown as line breaks.
function lines(value) {
  const text = String(value);
  if (!hasLineBreak(text)) return text;
  return cellLines(text).flatMap((part, i) => (i === 0 ? [part] : [<br key={i} />, part]));
}

// The values that a filter offers, as many as there are: a list of fixed-height lines of which
// only those in view and a list's height above and below are in the page.
const valueHeight = 18; // pixels of one line; the style sheet gives .tableselect-values lines this height
const valueLines = 20; // lines in view

class ValueList extends React.Component {
  constructor(props) {
    super(props);
    this.state = { top: 0 }; // the first line of the lines rendered
  }

  onScroll = (e) => {
    const line = Math.floor(e.currentTarget.scrollTop / valueHeight);
    const top = Math.max(0, line - valueLines);
    // Renders again only when the lines in view are no longer all rendered.
    if (line < this.state.top || line + valueLines > this.state.top + 3 * valueLines) this.setState({ top });
  };

  render() {
    const { values, width, onChoose } = this.props;
    const { top } = this.state;
    const end = Math.min(values.length, top + 3 * valueLines);
    return (
      <div className="tableselect-list tableselect-values" style={{ width }} onScroll={this.onScroll}>
        <div className="tableselect-values-all" style={{ height: values.length * valueHeight }}>
          <div className="tableselect-values-shown" style={{ top: top * valueHeight }}>
            {values.slice(top, end).map((v, i) => (
              <div key={top + i} className="tableselect-item" title={v} onClick={() => onChoose(v)}>{v}</div>
            ))}
          </div>
        </div>
      </div>
    );
  }
}

// "Filter by value▼": choose a column, then one of its values; "*" shows every row again.
export class TableSelectRows extends React.Component {
  constructor(props) {
    super(props);
    this.state = { open: false, column: null };
  }

  choose = (value) => {
    this.props.onFilter({ column: this.state.column, value });
    this.setState({ open: false, column: null });
  };

  render() {
    const { colnames, rows, widths } = this.props;
    const { open, column } = this.state;
    return (
      <span className="tableselect">
        <span className="tableselect-title" onClick={() => this.setState({ open: !open, column: null })}>
          Filter by value▼
        </span>
        {open && (
          <div className="tableselect-lists">
            <div className="tableselect-list">
              {colnames.map((name, i) => (
                <div
                  key={i}
                  className={i === column ? 'tableselect-item tableselect-chosen' : 'tableselect-item'}
                  onClick={() => this.setState({ column: i })}
                >
                  {name}
                </div>
              ))}
            </div>
            {column !== null && (
              <ValueList
                key={column}
                values={['*', ...distinctValues(rows, column)]}
                width={Math.min(Math.max(widths[column] + 24, 120), 640)}
                onChoose={this.choose}
              />
            )}
          </div>
        )}
      </span>
    );
  }
}

// "Show/Hide columns▼": each click on a name hides or shows that column; hidden names are red.
export class TableSelectColumns extends React.Component {
  constructor(props) {
    super(props);
    this.state = { open: false };
  }

  render() {
    const { colnames, hidden, onToggle } = this.props;
    return (
      <span className="tableselect">
        <span className="tableselect-title" onClick={() => this.setState({ open: !this.state.open })}>
          Show/Hide columns▼
        </span>
        {this.state.open && (
          <div className="tableselect-lists">
            <div className="tableselect-list">
              {colnames.map((name, i) => (
                <div
                  key={i}
                  className={hidden[i] ? 'tableselect-item tableselect-hidden' : 'tableselect-item'}
                  onClick={() => onToggle(i)}
                >
                  {name}
                </div>
              ))}
            </div>
          </div>
        )}
      </span>
    );
  }
}

// What the page's style gives a grid, read once from a hidden sample: the fonts of header and body
// cells, the pixels that their padding and borders add to a column's text, the table's own border,
// the height of a body row of one line and of each further line, and that of the header's first row
// of one line.
let gridStyle = null;

function readGridStyle() {
  if (gridStyle !== null) return gridStyle;
  const sample = document.createElement('div');
  sample.className = 'grid';
  sample.style.cssText = 'position: absolute; visibility: hidden; left: 0; top: 0';
  const table = (kind, cell, texts) => {
    const t = sample.appendChild(document.createElement('table'));
    t.className = kind;
    const body = t.appendChild(document.createElement('tbody'));
    for (const text of texts) {
      const c = body.appendChild(document.createElement('tr')).appendChild(document.createElement(cell));
      text.forEach((part, i) => {
        if (i > 0) c.appendChild(document.createElement('br'));
        c.appendChild(document.createTextNode(part));
      });
    }
    return t;
  };
  const head = table('grid-head', 'th', [['x']]);
  const body = table('grid-body', 'td', [['x'], ['x', 'x']]);
  document.body.appendChild(sample);
  const font = (s) => `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
  const sideways = (s) => ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth']
    .reduce((sum, key) => sum + parseFloat(s[key]), 0);
  const th = getComputedStyle(head.rows[0].cells[0]);
  const td = getComputedStyle(body.rows[0].cells[0]);
  const one = body.rows[0].getBoundingClientRect().height;
  const two = body.rows[1].getBoundingClientRect().height;
  gridStyle = {
    headFont: font(th),
    bodyFont: font(td),
    headExtra: sideways(th),
    bodyExtra: sideways(td),
    tableExtra: ['borderLeftWidth', 'borderRightWidth'].reduce((sum, key) => sum + parseFloat(getComputedStyle(body)[key]), 0),
    rowHeight: one,
    lineHeight: two - one,
    headHeight: head.rows[0].getBoundingClientRect().height,
  };
  sample.remove();
  return gridStyle;
}

// Widths of texts in one font: `measure` is exact (the browser's own text shaping) and slow;
// `estimate` adds the widths of the characters one by one, which is fast and, as kerning only
// brings letters closer, never below what `measure` gives.
const meters = new Map();

function textMeter(font) {
  let meter = meters.get(font);
  if (meter) return meter;
  const context = document.createElement('canvas').getContext('2d');
  context.font = font;
  const measure = (text) => context.measureText(text).width;
  // Each character is measured the first time it comes (0: not yet). A tab or a carriage return is
  // shown as a blank; any other control character as a visible mark, which the canvas measures as
  // the page paints it.
  const blank = measure(' ');
  const ascii = new Float64Array(128);
  const asciiAdvance = (c) => {
    const ch = String.fromCharCode(c);
    ascii[c] = c >= 32 && c < 127 ? measure(ch) : c === 9 || c === 13 ? blank : Math.max(blank, measure(ch));
    return ascii[c];
  };
  const others = new Map();
  const advance = (ch) => {
    const c = ch.charCodeAt(0);
    if (c < 128) return ascii[c] || asciiAdvance(c);
    let w = others.get(ch);
    if (w === undefined) {
      w = Math.max(blank, measure(ch));
      others.set(ch, w);
    }
    return w;
  };
  meter = {
    measure,
    estimate(line) {
      let sum = 0;
      for (let i = 0; i < line.length; i++) {
        const c = line.charCodeAt(i);
        if (c >= 128) {
          for (const ch of line.slice(i)) sum += advance(ch);
          break;
        }
        sum += ascii[c] || asciiAdvance(c);
      }
      return sum;
    },
  };
  meters.set(font, meter);
  return meter;
}

// The width of each column, whole pixels: the wider of its header (name and type) and its widest
// value over all of the result's rows, so a sort, a filter or a scroll never moves a column; and
// which columns hold a line break in some value, the only ones that can make a row taller.
function tableShape(colnames, types, rows) {
  const style = readGridStyle();
  const head = textMeter(style.headFont);
  const body = textMeter(style.bodyFont);
  // The same values come back in many columns of a wide result (words, dates, flags): each is
  // measured once.
  const measured = new Map();
  const measure = (text) => {
    let width = measured.get(text);
    if (width === undefined) {
      width = body.measure(text);
      measured.set(text, width);
    }
    return width;
  };
  // A column's place and type ("12 - Int"): the digits' widths added up and the rest measured once
  // per type, which is never below the exact width, as kerning only brings letters closer.
  const typeTexts = new Map();
  const typeText = (type) => {
    let width = typeTexts.get(type);
    if (width === undefined) {
      width = head.measure(` - ${typeName(type)}`);
      typeTexts.set(type, width);
    }
    return width;
  };
  const widths = colnames.map((name, c) => {
    const place = head.estimate(String(c + 1)) + typeText(types[c]);
    const headText = widestLine([name], head.estimate, head.measure, place);
    // Values no wider than the header leave the column as wide as the header.
    const bodyText = widestLine(rows.map((row) => row[c]), body.estimate, measure,
      headText + style.headExtra - style.bodyExtra);
    return Math.ceil(Math.max(headText + style.headExtra, bodyText + style.bodyExtra) + 1);
  });
  const breaks = colnames.map((_, c) => rows.some((row) => hasLineBreak(String(row[c] ?? ''))));
  return { widths, breaks };
}

// Both tables of a grid take their columns' widths from this, so header and body line up.
function Columns({ shown, widths }) {
  return <colgroup>{shown.map((i) => <col key={i} style={{ width: widths[i] }} />)}</colgroup>;
}

// How far beyond the view, as a share of the box's size, a grid renders cells to each side: a short
// scroll finds them there, and a long one renders again.
const nearby = 0.5;

// One body row, of the columns rendered. Its key is its place among the rows shown, so a scroll up or
// down leaves the rows that stay in the page as they are, and a sort or a filter writes the new
// values into the cells already there instead of making new ones; a change of the columns rendered
// (a scroll sideways that leaves them, hiding or showing a column) renders every row in the page.
// Its height is set when a column that is shown but not rendered may make it taller than its own
// cells would.
class GridRow extends React.PureComponent {
  render() {
    const { row, columns, height } = this.props;
    return (
      <tr style={height === undefined ? undefined : { height }}>
        {columns.map((i) => <td key={i}>{lines(row[i] ?? '')}</td>)}
      </tr>
    );
  }
}

// The header (names, then position and type) and the body are two tables with the same column
// widths, in one box that scrolls both ways; the header stays at the top of the box. Both put in
// the page only the cells in view and half a box's size around them, above and below and to either
// side: each column's width comes from its texts and each row's height from its line breaks (values
// are never wrapped), so no cell is laid out to find where it lies.
// Its render only reads: what it renders is derived from its props and the box's view by
// getDerivedStateFromProps, and the handlers store the view. It renders again only when its own
// rows, columns or hidden columns change, or when a scroll or a change of the box's size brings into
// view cells that it has not rendered, never for a change elsewhere on the page.
export class TableGrid extends React.Component {
  constructor(props) {
    super(props);
    // The box's scroll offsets and size as last seen; until it reports its size, the box can be no
    // larger than the window. The rest of the state is derived (getDerivedStateFromProps).
    this.state = { view: { top: 0, left: 0, height: window.innerHeight, width: window.innerWidth } };
    this.box = React.createRef();
    this.observer = null; // watches the box's size, which follows the window's
  }

  // What to render, from the props and the view. Each part stays the same object while what it is
  // made from stays the same, so the rows see that nothing changed for them, and a view that moves
  // among the cells rendered changes nothing but itself:
  //   shown        the indexes of the shown columns, made from the hidden flags `shownOf`
  //   rowsAt       rowLayout of the rows `rowsOf` over the shown columns that may break lines
  //                (`breaking`, by the flags `breaksOf`)
  //   columnsAt    columnLayout of the shown columns by the widths `widthsOf`
  //   namesHeight  the header's row of names, as high as its tallest name makes it, rendered or not,
  //                so that a scroll sideways never moves the rows up or down
  //   rowSpan      {first, end}: the rows rendered, kept while they hold every row in view
  //   columnSpan   {first, end}: the shown columns rendered, by their place among them, likewise
  //   cells        the indexes of the columns rendered
  static getDerivedStateFromProps(props, last) {
    const { colnames, hidden, rows, widths, breaks } = props;
    const style = readGridStyle();
    const shown = hidden === last.shownOf ? last.shown : colnames.map((_, i) => i).filter((i) => !hidden[i]);
    let { view, rowsAt, breaking, columnsAt, namesHeight } = last;
    // Fewer rows or columns may end the box before its old scroll offsets: the browser moves them
    // back (and says so); until it does, the view is taken where it will be.
    if (rows !== last.rowsOf || shown !== last.shown || breaks !== last.breaksOf) {
      breaking = shown.filter((i) => breaks[i]);
      rowsAt = rowLayout(rows, breaking, style.rowHeight, style.lineHeight);
      view = { ...view, top: Math.max(0, Math.min(view.top, rowsAt.total - view.height)) };
    }
    if (shown !== last.shown || widths !== last.widthsOf) {
      const most = shown.reduce((m, i) => Math.max(m, lineBreaks(colnames[i])), 0);
      namesHeight = most > 0 ? style.headHeight + most * style.lineHeight : undefined;
      columnsAt = columnLayout(widths, shown);
      view = { ...view, left: Math.max(0, Math.min(view.left, columnsAt.total - view.width)) };
    }
    const { top, left, height, width } = view;
    const same = (was, now) => (was && was.first === now.first && was.end === now.end ? was : now);
    const rowSpan = same(last.rowSpan,
      spanWindow(rowsAt, top, height, nearby * height, rowsAt === last.rowsAt ? last.rowSpan : null));
    const columnSpan = same(last.columnSpan,
      spanWindow(columnsAt, left, width, nearby * width, columnsAt === last.columnsAt ? last.columnSpan : null));
    const cells = shown === last.shown && columnSpan === last.columnSpan
      ? last.cells : shown.slice(columnSpan.first, columnSpan.end);
    return {
      view, shown, shownOf: hidden, rowsAt, rowsOf: rows, breaksOf: breaks, breaking, columnsAt, widthsOf: widths,
      namesHeight, rowSpan, columnSpan, cells,
    };
  }

  // Only what is rendered counts: the view alone, moving among the cells rendered, does not.
  shouldComponentUpdate(props, state) {
    const changed = (a, b) => Object.keys(a).some((key) => key !== 'view' && a[key] !== b[key]);
    return changed(props, this.props) || changed(state, this.state);
  }

  componentDidMount() {
    this.observer = new ResizeObserver(this.onResize);
    this.observer.observe(this.box.current);
  }

  componentWillUnmount() {
    this.observer.disconnect();
  }

  onScroll = (e) => {
    const { scrollTop: top, scrollLeft: left } = e.currentTarget;
    this.setState(({ view }) => ({ view: { ...view, top, left } }));
  };

  // The box is at most 70% of the window high and as wide as the page: when the window grows (or the
  // page is zoomed out), more of the grid comes into view without a scroll.
  onResize = (entries) => {
    const { width, height } = entries[entries.length - 1].contentRect;
    this.setState(({ view }) => ({ view: { ...view, width, height } }));
  };

  render() {
    const { colnames, types, rows, widths, onSort } = this.props;
    const { rowsAt, columnsAt, breaking, namesHeight, rowSpan, columnSpan, cells: columns } = this.state;
    const { first, end } = rowSpan;
    const heightOf = breaking.length > 0 ? (i) => rowsAt.top(i + 1) - rowsAt.top(i) : () => undefined;
    // Each table begins where its first column lies in the whole grid, with its own left border over
    // the right border of the column before.
    const { tableExtra } = readGridStyle();
    const left = columnsAt.top(columnSpan.first);
    const tableWidth = columnsAt.top(columnSpan.end) - left + tableExtra;
    return (
      <div className="grid" onScroll={this.onScroll} ref={this.box}>
        <table className="grid-head" style={{ width: tableWidth, marginLeft: left }}>
          <Columns shown={columns} widths={widths} />
          <tbody>
            <tr style={namesHeight === undefined ? undefined : { height: namesHeight }}>
              {columns.map((i) => <th key={i} onClick={() => onSort(i)}>{lines(colnames[i])}</th>)}
            </tr>
            <tr>
              {columns.map((i) => <th key={i} onClick={() => onSort(i)}>{`${i + 1} - ${typeName(types[i])}`}</th>)}
            </tr>
          </tbody>
        </table>
        <div className="grid-rows" style={{ width: columnsAt.total + tableExtra, height: rowsAt.total }}>
          <table className="grid-body" style={{ width: tableWidth, top: rowsAt.top(first), left }}>
            <Columns shown={columns} widths={widths} />
            <tbody>
              {rows.slice(first, end).map((row, k) => (
                <GridRow key={first + k} row={row} columns={columns} height={heightOf(first + k)} />
              ))}
            </tbody>
          </table>
        </div>
      </div>
    );
  }
}

export class QueryRender extends React.PureComponent {
  constructor(props) {
    super(props);
    const e = props.entry;
    this.colnames = Array.isArray(e.colnames) ? e.colnames.map(String) : [];
    this.types = Array.isArray(e.types) ? e.types : [];
    this.allRows = Array.isArray(e.vals) ? e.vals.map((r) => (Array.isArray(r) ? r : [])) : [];
    this.shape = tableShape(this.colnames, this.types, this.allRows);
    this.state = {
      hidden: this.colnames.map(() => 0),
      filter: { column: -1, value: '*' }, // the column is an index: names need not be unique
      rows: this.allRows, // the rows shown: filtered, then perhaps sorted
      ascending: null, // direction of the last sort; null before the first
    };
  }

  setFilter = (filter) => {
    this.setState({ filter, rows: filterRows(this.allRows, filter.column, filter.value) });
  };

  toggleColumn = (i) => {
    this.setState((s) => ({ hidden: s.hidden.map((h, j) => (j === i ? (h ? 0 : 1) : h)) }));
  };

  sortBy = (i) => {
    this.setState((s) => {
      const ascending = s.ascending === null ? true : !s.ascending;
      const numeric = this.types[i] === bit.T_INT || this.types[i] === bit.T_FLOAT;
      return { ascending, rows: sortRows(s.rows, i, numeric, ascending) };
    });
  };

  render() {
    const e = this.props.entry;
    return (
      <div className="result">
        <div className="result-band">
          <span className="result-query">{lines(String(e.query ?? '').trim())}</span>
          <TableSelectRows
            colnames={this.colnames}
            rows={this.state.rows}
            widths={this.shape.widths}
            onFilter={this.setFilter}
          />
          <TableSelectColumns colnames={this.colnames} hidden={this.state.hidden} onToggle={this.toggleColumn} />
          <span className="result-rows">{`Rows: ${e.numrows ?? this.allRows.length}`}</span>
        </div>
        <TableGrid
          colnames={this.colnames}
          types={this.types}
          rows={this.state.rows}
          hidden={this.state.hidden}
          widths={this.shape.widths}
          breaks={this.shape.breaks}
          onSort={this.sortBy}
        />
      </div>
    );
  }
}
