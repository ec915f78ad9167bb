// One query's result: its band (query text, row filter, column chooser, row count) and its table,
// which puts in the page only the rows in view or near them.
import React from 'react';
import {
  bit, typeName, sortRows, distinctValues, filterRows, rowLayout, rowWindow, shownLine, widestLine,
} from './utils.js';

// Line breaks inside names and values are shown as line breaks.
function lines(value) {
  const text = String(value);
  if (!text.includes('\n')) return text;
  return text.split('\n').flatMap((part, i) => (i === 0 ? [part] : [<br key={i} />, part]));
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
// and the height of a body row of one line and of each further line.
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
  const ascii = new Float64Array(128);
  for (let c = 0; c < 128; c++) ascii[c] = c >= 32 && c < 127 ? measure(String.fromCharCode(c)) : 0;
  const blank = ascii[32];
  const others = new Map();
  const advance = (ch) => {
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
          for (const ch of line.slice(i)) sum += ch.charCodeAt(0) < 128 ? ascii[ch.charCodeAt(0)] || blank : advance(ch);
          break;
        }
        sum += ascii[c] || blank; // a tab or another control character is shown as a blank at most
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
  const widths = colnames.map((name, c) => {
    const headText = Math.max(head.measure(`${c + 1} - ${typeName(types[c])}`),
      ...name.split('\n').map((line) => head.measure(shownLine(line))));
    const bodyText = widestLine(rows.map((row) => row[c]), body.estimate, body.measure);
    return Math.ceil(Math.max(headText + style.headExtra, bodyText + style.bodyExtra) + 1);
  });
  const breaks = colnames.map((_, c) => rows.some((row) => String(row[c] ?? '').includes('\n')));
  return { widths, breaks };
}

// Both tables of a grid take their columns' widths from this, so header and body line up.
function Columns({ shown, widths }) {
  return <colgroup>{shown.map((i) => <col key={i} style={{ width: widths[i] }} />)}</colgroup>;
}

// One body row. Its key is the row itself, so a sort, a filter or a scroll moves or drops rows
// without rendering them again; only a change of the shown columns renders every row in view.
class GridRow extends React.PureComponent {
  render() {
    const { row, shown } = this.props;
    return <tr>{shown.map((i) => <td key={i}>{lines(row[i] ?? '')}</td>)}</tr>;
  }
}

// The header (names, then position and type) and the body are two tables with the same column
// widths, in one box that scrolls both ways; the header stays at the top of the box. The body puts
// in the page only the rows in view and a box's height above and below them: each row's height
// comes from its line breaks (values are never wrapped), so no row is laid out to find where it lies.
// Pure: it renders again only when its own rows, columns or hidden columns change, or when a scroll
// brings rows into view that it has not rendered, never for a change elsewhere on the page.
export class TableGrid extends React.PureComponent {
  constructor(props) {
    super(props);
    // The box's scroll offset and height as last seen; before the first scroll the box can be no
    // taller than the window.
    this.view = { top: 0, height: window.innerHeight };
    this.rendered = null; // {first, end}: the rows of the last render
    this.layout = null; // rowLayout of the last render
    this.layoutOf = { rows: null, shown: null };
    this.rowKeys = new WeakMap(); // row -> its key, given the first time the row is shown
    this.nextKey = 0;
    this.shownFor = null; // the hidden flags that `shown` was made from
    this.shown = [];
  }

  rowKey(row) {
    let key = this.rowKeys.get(row);
    if (key === undefined) {
      key = this.nextKey++;
      this.rowKeys.set(row, key);
    }
    return key;
  }

  // The indexes of the shown columns, the same array while the hidden flags stay the same, so the
  // rows see that nothing changed for them.
  shownColumns() {
    const { colnames, hidden } = this.props;
    if (this.shownFor !== hidden) {
      this.shownFor = hidden;
      this.shown = colnames.map((_, i) => i).filter((i) => !hidden[i]);
    }
    return this.shown;
  }

  rowLayout(rows, shown) {
    if (this.layoutOf.rows !== rows || this.layoutOf.shown !== shown) {
      const style = readGridStyle();
      const breaking = shown.filter((i) => this.props.breaks[i]);
      this.layoutOf = { rows, shown, layout: rowLayout(rows, breaking, style.rowHeight, style.lineHeight) };
    }
    return this.layoutOf.layout;
  }

  onScroll = (e) => {
    const box = e.currentTarget;
    this.view = { top: box.scrollTop, height: box.clientHeight };
    if (this.layout === null) return;
    const { top, height } = this.view;
    if (rowWindow(this.layout, top, height, height, this.rendered) !== this.rendered) this.forceUpdate();
  };

  render() {
    const { colnames, types, rows, widths, onSort } = this.props;
    const shown = this.shownColumns();
    const layout = this.rowLayout(rows, shown);
    const { height } = this.view;
    if (layout !== this.layout) {
      // Fewer rows may end the box above its old scroll offset: the browser moves it up (and says so).
      this.view = { top: Math.max(0, Math.min(this.view.top, layout.total - height)), height };
      this.rendered = null;
    }
    this.layout = layout;
    this.rendered = rowWindow(layout, this.view.top, height, height, this.rendered);
    const { first, end } = this.rendered;
    const width = shown.reduce((sum, i) => sum + widths[i], readGridStyle().tableExtra);
    return (
      <div className="grid" onScroll={this.onScroll}>
        <table className="grid-head" style={{ width }}>
          <Columns shown={shown} widths={widths} />
          <tbody>
            <tr>
              {shown.map((i) => <th key={i} onClick={() => onSort(i)}>{lines(colnames[i])}</th>)}
            </tr>
            <tr>
              {shown.map((i) => <th key={i} onClick={() => onSort(i)}>{`${i + 1} - ${typeName(types[i])}`}</th>)}
            </tr>
          </tbody>
        </table>
        <div className="grid-rows" style={{ width, height: layout.total }}>
          <table className="grid-body" style={{ width, top: layout.top(first) }}>
            <Columns shown={shown} widths={widths} />
            <tbody>
              {rows.slice(first, end).map((row) => <GridRow key={this.rowKey(row)} row={row} shown={shown} />)}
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
