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

// The header (names, then position and type) and the body are two tables, kept at the same column
// widths and scrolled sideways together.
export class TableGrid extends React.Component {
  constructor(props) {
    super(props);
    this.headRef = React.createRef();
    this.bodyRef = React.createRef();
  }

  componentDidMount() {
    this.alignColumns();
  }

  componentDidUpdate() {
    this.alignColumns();
  }

  // Each column becomes as wide as the wider of its header and its body column, plus one pixel.
  alignColumns() {
    const head = this.headRef.current;
    const body = this.bodyRef.current;
    if (!head || head.rows.length === 0) return;
    const heads = Array.from(head.rows[0].cells);
    const firsts = body && body.rows.length > 0 ? Array.from(body.rows[0].cells) : [];
    for (const cell of [...heads, ...firsts]) {
      cell.style.width = '';
      cell.style.minWidth = '';
    }
    const widths = heads.map((h, i) => Math.max(h.offsetWidth, firsts[i] ? firsts[i].offsetWidth : 0) + 1);
    widths.forEach((w, i) => {
      for (const cell of [heads[i], firsts[i]]) {
        if (cell) {
          cell.style.width = `${w}px`;
          cell.style.minWidth = `${w}px`;
        }
      }
    });
  }

  render() {
    const { colnames, types, rows, hidden, onSort } = this.props;
    const shown = colnames.map((_, i) => i).filter((i) => !hidden[i]);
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
            {rows.map((row, r) => (
              <tr key={r}>
                {shown.map((i) => <td key={i}>{lines(row[i] ?? '')}</td>)}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    );
  }
}

export class QueryRender extends React.Component {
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
