// One query's result: its band (query text, row filter, column chooser, row count) and its table.
import React from 'react';
import { bit, typeName, sortRows, distinctValues, filterRows } from './utils.js';

// Line breaks inside names and values are shown as line breaks.
function lines(value) {
  const text = String(value);
  if (!text.includes('\n')) return text;
  return text.split('\n').flatMap((part, i) => (i === 0 ? [part] : [<br key={i} />, part]));
}

// "Filter by value▼": choose a column, then one of its values; "*" shows every row again.
export class TableSelectRows extends React.Component {
  constructor(props) {
    super(props);
    this.state = { open: false, column: null };
  }

  choose(value) {
    this.props.onFilter({ column: this.state.column, value });
    this.setState({ open: false, column: null });
  }

  render() {
    const { colnames, rows } = this.props;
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
              <div className="tableselect-list">
                {['*', ...distinctValues(rows, column)].map((v, i) => (
                  <div key={i} className="tableselect-item" onClick={() => this.choose(v)}>{v}</div>
                ))}
              </div>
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

// Grids that mounted or changed in one commit, aligned together after it: every width is read
// first, then every width is set, so however many grids changed the page is laid out once for the
// reads. Reads are unrounded, so a width set to what was read changes nothing.
const alignQueue = new Set();

function alignQueued() {
  const grids = [...alignQueue];
  alignQueue.clear();
  const widths = grids.map((grid) => grid.readWidths());
  grids.forEach((grid, g) => grid.applyWidths(widths[g]));
}

function queueAlign(grid) {
  if (alignQueue.size === 0) queueMicrotask(alignQueued);
  alignQueue.add(grid);
}

const cellWidths = (row) => Array.from(row.cells, (cell) => cell.getBoundingClientRect().width);

// One body row. Its key is the row itself, so a sort or a filter moves or drops rows without
// rendering them again; only a change of the shown columns renders every row. The first row carries
// the header's widths as the least widths of the body's columns (a least width only: a cell with a
// width would keep its column from growing to fit the widest value).
class GridRow extends React.PureComponent {
  render() {
    const { row, shown, widths } = this.props;
    return (
      <tr>
        {shown.map((i) => (
          <td key={i} style={widths ? { minWidth: widths[i] } : undefined}>{lines(row[i] ?? '')}</td>
        ))}
      </tr>
    );
  }
}

// The header (names, then position and type) and the body are two tables, kept at the same column
// widths and scrolled sideways together: each column as wide as the wider of its header and its
// body column. The header's widths are read once, before the body has rows, which costs a layout of
// the header alone; the body's first row takes them as least widths, so the body, the big table, is
// laid out once, and the header then takes the body's widths.
// Pure: it renders again only when its own rows, columns or hidden columns change, never for a
// change elsewhere on the page.
export class TableGrid extends React.PureComponent {
  constructor(props) {
    super(props);
    this.headRef = React.createRef();
    this.bodyRef = React.createRef();
    this.state = { headWidths: null }; // by column index: the header's own widths, read at mount
    this.rowKeys = new WeakMap(); // row -> its key, given the first time the row is shown
    this.nextKey = 0;
    this.shownFor = null; // the hidden flags that `shown` was made from
    this.shown = [];
  }

  componentDidMount() {
    queueAlign(this);
  }

  componentDidUpdate() {
    queueAlign(this);
  }

  componentWillUnmount() {
    alignQueue.delete(this);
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

  // Before the body has rows: the header's widths (every column is shown at mount). After: the
  // widths of the body's columns, or null for a body without rows.
  readWidths() {
    const head = this.headRef.current;
    const body = this.bodyRef.current;
    if (!head || !body) return null;
    if (this.state.headWidths === null) return { head: cellWidths(head.rows[0]) };
    return body.rows.length > 0 ? { body: cellWidths(body.rows[0]) } : null;
  }

  applyWidths(widths) {
    if (widths === null) return;
    if (widths.head) {
      this.setState({ headWidths: widths.head });
      return;
    }
    const heads = this.headRef.current.rows[0].cells;
    widths.body.forEach((w, i) => {
      if (heads[i]) {
        heads[i].style.width = `${w}px`;
        heads[i].style.minWidth = `${w}px`;
      }
    });
  }

  render() {
    const { colnames, types, rows, onSort } = this.props;
    const { headWidths } = this.state;
    const shown = this.shownColumns();
    return (
      <div className="grid">
        <table className="grid-head" ref={this.headRef}>
          <tbody>
            <tr>
              {shown.map((i) => <th key={i} onClick={() => onSort(i)}>{lines(colnames[i])}</th>)}
            </tr>
            <tr>
              {shown.map((i) => <th key={i} onClick={() => onSort(i)}>{`${i + 1} - ${typeName(types[i])}`}</th>)}
            </tr>
          </tbody>
        </table>
        <table className="grid-body" ref={this.bodyRef}>
          <tbody>
            {headWidths !== null && rows.map((row, r) => (
              <GridRow key={this.rowKey(row)} row={row} shown={shown} widths={r === 0 ? headWidths : null} />
            ))}
          </tbody>
        </table>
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
          <span className="result-query">{lines(e.query ?? '')}</span>
          <TableSelectRows colnames={this.colnames} rows={this.state.rows} onFilter={this.setFilter} />
          <TableSelectColumns colnames={this.colnames} hidden={this.state.hidden} onToggle={this.toggleColumn} />
          <span className="result-rows">{`Rows: ${e.numrows ?? this.allRows.length}`}</span>
        </div>
        <TableGrid
          colnames={this.colnames}
          types={this.types}
          rows={this.state.rows}
          hidden={this.state.hidden}
          onSort={this.sortBy}
        />
      </div>
    );
  }
}
