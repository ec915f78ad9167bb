// The bar fixed at the top of the page: its buttons, the message line, the history arrows, and the
// drop-downs it opens (the two file browsers and the password prompt).
import React from 'react';
import { firstLine } from './utils.js';

// Steps through the query history; entry 0 is the empty start entry and is never shown again.
export class History extends React.Component {
  render() {
    const { position, length, onShow } = this.props;
    const last = length - 1;
    return (
      <span className="history">
        <span className="history-arrow" onClick={() => position > 1 && onShow(position - 1)}>◀</span>
        {` ${position}/${last} `}
        <span className="history-arrow" onClick={() => position < last && onShow(position + 1)}>▶</span>
      </span>
    );
  }
}

// One file of a listing, shown with its full path; a double click opens it where the browser allows.
export class FileSelector extends React.Component {
  render() {
    const { path, onOpen } = this.props;
    return (
      <div className="browser-file" onDoubleClick={() => onOpen && onOpen(path)}>
        {path}
      </div>
    );
  }
}

const browserHeaders = {
  open: ['Double click a file you want to query'],
  save: [
    'Save queries on page to their own csv file. A number will be added to file name if more than 1.',
    "To save, type a file path that ends with '.csv' and hit Enter.",
  ],
};

// A directory listing for opening files ("open") or choosing where results are saved ("save").
// Escape closes it, wherever the focus is, as a click outside it does.
export class Browser extends React.Component {
  constructor(props) {
    super(props);
    this.boxRef = React.createRef();
    this.listRef = React.createRef();
  }

  componentDidMount() {
    this.fitList();
    document.addEventListener('keydown', this.onKeyDown);
  }

  componentWillUnmount() {
    document.removeEventListener('keydown', this.onKeyDown);
  }

  onKeyDown = (e) => {
    if (e.key === 'Escape') this.props.onClose();
  };

  componentDidUpdate() {
    this.fitList();
  }

  // A list taller than 480 pixels gets the browser's height less 80 pixels, and scrolls.
  fitList() {
    const box = this.boxRef.current;
    const list = this.listRef.current;
    if (!box || !list) return;
    list.style.height = '';
    box.classList.remove('browser-tall');
    if (list.scrollHeight > 480) {
      box.classList.add('browser-tall');
      list.style.height = `${box.clientHeight - 80}px`;
    }
  }

  render() {
    const { mode, listing, onList, onChangePath, onEnterPath, onAddFile } = this.props;
    const path = typeof listing.path === 'string' ? listing.path : '';
    const dirs = Array.isArray(listing.dirs) ? listing.dirs : [];
    const files = Array.isArray(listing.files) ? listing.files : [];
    return (
      <div className={`browser browser-${mode}`} data-keep="dropdown" ref={this.boxRef}>
        <div className="browser-header">
          {browserHeaders[mode].map((line) => <div key={line}>{line}</div>)}
        </div>
        <input
          className="browser-path"
          type="text"
          value={path}
          spellCheck={false}
          onChange={(e) => onChangePath(mode, e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') onEnterPath(mode, e.target.value);
          }}
        />
        <div className="browser-list" ref={this.listRef}>
          <div className="browser-dir browser-up" onClick={() => onList(String(listing.parent ?? ''), mode)}>
            <b>←</b>
          </div>
          {dirs.map((d) => (
            <div className="browser-dir" key={d} onClick={() => onList(d, mode)}>{d}</div>
          ))}
          {files.map((f) => (
            <FileSelector key={f} path={f} onOpen={mode === 'open' ? onAddFile : null} />
          ))}
        </div>
      </div>
    );
  }
}

// Asks for the encryption password that a running query of this page needs (`ask` names it; `query`
// is its text, shown cut to a line). It stays until it is answered or cancelled; an empty field is no
// answer, as only Cancel answers with no password. Each prompt starts with an empty field (the bar
// gives each its own key).
export class PassPrompt extends React.Component {
  constructor(props) {
    super(props);
    this.state = { text: '' };
  }

  answer(remember) {
    if (this.state.text !== '') this.props.onPassword(this.props.ask, this.state.text, remember);
  }

  render() {
    const { ask, query, onCancel } = this.props;
    return (
      <div className="passprompt" data-keep="dropdown">
        <div className="passprompt-title">Enter encryption password</div>
        <div className="passprompt-query" title={query.trim()}>{firstLine(query, 200)}</div>
        <input
          type="password"
          autoFocus
          value={this.state.text}
          onChange={(e) => this.setState({ text: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter') this.answer(false);
          }}
        />
        <button type="button" onClick={() => this.answer(true)}>Submit</button>
        <button type="button" onClick={() => onCancel(ask)}>Cancel</button>
      </div>
    );
  }
}

export class TopMenuBar extends React.PureComponent {
  render() {
    const p = this.props;
    const browserMode = { saveShow: 'save', browseShow: 'open' }[p.topDropdown];
    return (
      <div className="topbar">
        <div className="topbar-row">
          <button type="button" data-keep="dropdown" onClick={() => p.onOpenBrowser('save')}>Save</button>
          <button type="button" data-keep="dropdown" onClick={() => p.onOpenBrowser('open')}>Browse Files</button>
          <button type="button" data-keep="dropdown help" onClick={p.onToggleHelp}>
            {p.showHelp ? 'Hide Help' : 'Help'}
          </button>
          <span className="topmessage">{p.topMessage}</span>
          <History position={p.historyPosition} length={p.historyLength} onShow={p.onHistory} />
        </div>
        <div className="dropdown-area">
          {browserMode && (
            <Browser
              key={browserMode}
              mode={browserMode}
              listing={browserMode === 'save' ? p.saveDirList : p.openDirList}
              onList={p.onListDirectory}
              onChangePath={p.onChangePath}
              onEnterPath={p.onEnterPath}
              onAddFile={p.onAddFile}
              onClose={p.onCloseBrowser}
            />
          )}
          {p.passAsk !== null && (
            <PassPrompt
              key={p.passAsk.ask}
              ask={p.passAsk.ask}
              query={p.passAsk.text}
              onPassword={p.onPassword}
              onCancel={p.onCancelPassword}
            />
          )}
        </div>
      </div>
    );
  }
}
