// The page's root: its state, the requests to the service and the WebSocket channel, and the layout
// of the top bar, the query box, the results and the help box.
import React from 'react';
import ReactDOM from 'react-dom';
import './index.css';
import './style.css';
import { TopMenuBar } from './topbar.js';
import { QueryBox } from './command.js';
import { QueryRender } from './display.js';
import { Help } from './help.js';
import {
  bit, route, requestJson, socketUrl, socketPort, isObject, access, takeToken, socketProtocols, withHistoryEntry,
  quotedPath, folderOf, firstLine, refusedPage,
} from './utils.js';

const noReplyMessage = 'Could not make query or get error message from query engine';
const lostMessage = 'Query Engine Disconnected!';
const noTokenMessage = 'Open the address that the service printed when it started: it holds the key of this run';

// Shows the lost-channel notice when no ping came for a while: 20 s after the deadline, which the first
// 30 s after the page starts and every ping moves to 20 s ahead.
class Watchdog {
  constructor(onLost) {
    this.onLost = onLost;
    this.deadline = 0;
    this.timer = null;
  }

  start() {
    this.deadline = Date.now() + 30000;
    this.timer = setInterval(() => {
      if (Date.now() > this.deadline + 20000) this.onLost();
    }, 2000);
  }

  ping() {
    this.deadline = Date.now() + 20000;
  }

  stop() {
    clearInterval(this.timer);
  }
}

class Main extends React.Component {
  constructor(props) {
    super(props);
    this.state = {
      topMessage: '',
      topDropdown: 'nothing', // "nothing", "saveShow" or "browseShow"
      openDirList: {},
      saveDirList: {},
      // Entry 0 is the empty start entry. Entries of this page's own submissions also carry their
      // `serial`, which keeps them in the order they were submitted, and the `note` of their reply,
      // shown when the entry is; neither is saved.
      queryHistory: [{ query: '' }],
      historyPosition: 0,
      showQuery: null, // {serial, entries} of the latest submission's good reply
      showHelp: 0,
      notifyUpdate: true,
      configpath: '',
      version: '',
      updateUrl: '', // where the help box asks for the newest version; empty: never
      downloadUrl: '',
      sessionId: '',
      lastpass: '',
      passAsks: [], // the prompts of this page's queries not yet answered: {ask, text} of the asking query
      noToken: false, // the page has no key of this run, or the service refused it: it shows only noTokenMessage
    };
    this.textRef = React.createRef(); // the query box's text area
    this.socket = null;
    this.socketGone = false; // the channel closed, or never opened: no session id will come
    this.sessionWaiters = []; // submits waiting for the session id
    this.inFlight = new Set(); // serials of this page's submissions not yet answered
    this.submitted = 0; // serial of the latest submission; it owns the results, the message line and the alerts
    this.savedFolder = null; // the folder of the last save that worked; at first the one the service keeps
    this.failureShown = null; // the text of the last failed listing or save put in the message line
    this.watchdog = new Watchdog(() => this.setState({ topMessage: lostMessage }));
  }

  componentDidMount() {
    document.title = 'Velmarin Tool';
    if ('serviceWorker' in navigator) {
      navigator.serviceWorker.getRegistrations()
        .then((all) => all.forEach((r) => r.unregister()))
        .catch(() => {});
    }
    access.token = takeToken(window);
    if (access.token === '') {
      this.setState({ noToken: true });
      return;
    }
    access.onRefused = this.keyRefused;
    // Capture phase: the clicked element is still in place before a handler re-renders it away.
    document.addEventListener('click', this.onPageClick, true);
    this.watchdog.start();
    this.loadState().then((port) => this.openSocket(port));
  }

  // The page lost its key: the service refused it, its key or its name being of an earlier run (it was
  // restarted since), or the service is gone. The page is of no use until it is opened from the
  // address the service prints when it starts again.
  keyRefused = () => {
    this.setState({ noToken: true });
    this.watchdog.stop();
    if (this.socket) this.socket.close();
  };

  componentWillUnmount() {
    document.removeEventListener('click', this.onPageClick, true);
    this.watchdog.stop();
    if (this.socket) this.socket.close();
  }

  // Restores what the service keeps for the page and gives the WebSocket port it names.
  async loadState() {
    let saved = {};
    try {
      const reply = await requestJson(route.getState);
      if (isObject(reply.body)) saved = reply.body;
    } catch (e) {
      console.log('could not read the page state', e);
    }
    const update = {};
    if (Array.isArray(saved.history) && saved.history.length > 0) {
      update.queryHistory = saved.history.map((e) => ({
        query: isObject(e) && typeof e.query === 'string' ? e.query : '',
      }));
      update.historyPosition = update.queryHistory.length - 1;
    }
    for (const key of ['openDirList', 'saveDirList']) {
      if (isObject(saved[key]) && Object.keys(saved[key]).length > 0) update[key] = saved[key];
    }
    if (update.saveDirList && typeof update.saveDirList.path === 'string') this.savedFolder = update.saveDirList.path;
    for (const key of ['version', 'configpath', 'updateUrl', 'downloadUrl']) {
      if (typeof saved[key] === 'string' && saved[key] !== '') update[key] = saved[key];
    }
    if ('notifyUpdate' in saved) update.notifyUpdate = saved.notifyUpdate !== false;
    await new Promise((resolve) => this.setState(update, resolve));
    const shown = this.state.queryHistory[this.state.historyPosition];
    this.setQueryText(shown ? shown.query : '');
    return socketPort(saved);
  }

  openSocket(port) {
    if (port === null) {
      console.log('the service named no WebSocket port');
      this.channelGone();
      return;
    }
    if (this.state.noToken) return;
    const socket = new WebSocket(socketUrl(window.location, port), socketProtocols(access.token));
    this.socket = socket;
    socket.onopen = () => console.log('WebSocket open');
    socket.onerror = (e) => console.log('WebSocket error', e);
    socket.onclose = (e) => {
      console.log('WebSocket closed', e.code);
      this.channelGone();
    };
    socket.onmessage = (e) => this.onSocketMessage(e.data);
  }

  channelGone() {
    this.socketGone = true;
    access.channelClosed = true;
    for (const w of this.sessionWaiters) w.reject();
    this.sessionWaiters = [];
  }

  sendSocket(message) {
    if (this.socket && this.socket.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify(message));
  }

  onSocketMessage(data) {
    let m;
    try {
      m = JSON.parse(data);
    } catch (e) {
      return;
    }
    if (!isObject(m)) return;
    switch (m.type) {
      case bit.SK_PING:
        this.watchdog.ping();
        break;
      case bit.SK_MSG:
        // Notes carry no query: one that comes while the latest submission runs may be its own; once
        // it is answered, what comes is an older submission's (its progress, or its closing note,
        // which its reply carries too) or a late copy of the latest's closing note, which its reply
        // gave already.
        if (this.inFlight.has(this.submitted)) this.setState({ topMessage: typeof m.text === 'string' ? m.text : '' });
        break;
      case bit.SK_PASS:
        this.onPasswordRequest(m.query, typeof m.querytext === 'string' ? m.querytext : '');
        break;
      case bit.SK_ID:
        if (typeof m.id !== 'number') break;
        console.log('WS session id: ' + m.id);
        this.setState({ sessionId: m.id });
        for (const w of this.sessionWaiters) w.resolve(m.id);
        this.sessionWaiters = [];
        break;
      default:
        break;
    }
  }

  // A query of this session needs its password; `ask` names it, and the answer names it back; `text`
  // is the query's own text, which its prompt shows. Only a query this page has in flight is
  // answered: with the password given by the prompt's button earlier in the same request, else by a
  // prompt of its own, which stays until it is answered or cancelled.
  onPasswordRequest(ask, text) {
    if (!Number.isInteger(ask)) return;
    if (this.inFlight.size === 0) {
      console.log('password request with no query of this page running');
      return;
    }
    if (this.state.lastpass !== '') {
      this.sendSocket({ type: bit.SK_PASS, query: ask, text: this.state.lastpass });
      this.setState({ lastpass: '' });
    } else {
      this.setState((s) => (s.passAsks.some((a) => a.ask === ask) ? null : { passAsks: [...s.passAsks, { ask, text }] }));
    }
  }

  // Answers the prompt of query `ask`; cancelling answers with no password, which ends that query.
  sendPassword = (ask, text, remember) => {
    this.setState((s) => ({
      passAsks: s.passAsks.filter((a) => a.ask !== ask),
      lastpass: remember ? text : s.lastpass,
    }));
    if (this.inFlight.size === 0) return;
    this.sendSocket({ type: bit.SK_PASS, query: ask, text });
  };

  cancelPassword = (ask) => this.sendPassword(ask, '', false);

  // The session id, once the service has sent it; a query sent without one could not be told apart.
  sessionIdReady() {
    if (this.state.sessionId !== '') return Promise.resolve(this.state.sessionId);
    if (this.socketGone) return Promise.reject(new Error('no channel'));
    return new Promise((resolve, reject) => this.sessionWaiters.push({ resolve, reject }));
  }

  async submitQuery(query, fileIO = 0, savePath = '') {
    const serial = ++this.submitted;
    let sessionId;
    try {
      sessionId = await this.sessionIdReady();
    } catch (e) {
      this.setState({ topMessage: lostMessage });
      return;
    }
    let reply = null;
    this.inFlight.add(serial);
    try {
      reply = await requestJson(route.query, { sessionId, query, fileIO, savePath });
    } catch (e) {
      console.log('query request failed', e);
    } finally {
      this.inFlight.delete(serial);
      // The typed password is kept only for the request it was typed for, and no query of this page
      // waits for a prompt any more.
      if (this.inFlight.size === 0) this.setState({ lastpass: '', passAsks: [] });
    }
    this.showReply(reply, { serial, query, saving: (fileIO & bit.F_CSV) !== 0, savePath });
  }

  // Shows the reply of a submission: {serial, query, saving, savePath}. The latest submission owns the
  // results, the message line and the alerts. A reply that comes after a later submission was made
  // only joins the history, in its submitted place, with its note; its error is an alert that names
  // its query. A saving submission tells its outcome in the message line, as the service's note of
  // the files saved does, and the next Save lists the folder of the last save that worked.
  showReply(reply, submission) {
    const { serial, saving } = submission;
    const latest = serial === this.submitted;
    // A page that lost its key now says only to open the printed address.
    if (access.token === '' || (reply !== null && refusedPage(reply.httpStatus))) return;
    const body = reply !== null && reply.httpStatus < 400 ? reply.body : null;
    if (!isObject(body)) {
      const failure = reply !== null && reply.httpStatus >= 400 ? `${noReplyMessage} (HTTP status ${reply.httpStatus})` : noReplyMessage;
      this.showFailure(failure, '', submission, latest);
      if (reply !== null) console.log(reply);
      return;
    }
    const status = Number.isInteger(body.status) ? body.status : 0;
    const note = typeof body.note === 'string' ? body.note : null; // null: the service gives none
    if (status & bit.DAT_ERROR) {
      const message = typeof body.message === 'string' && body.message !== '' ? body.message : noReplyMessage;
      this.showFailure(message, note ?? '', submission, latest);
      console.log(body);
      return;
    }
    if (!(status & bit.DAT_GOOD)) return;
    const query = typeof body.originalQuery === 'string' ? body.originalQuery : '';
    const entry = note === null ? { query, serial } : { query, serial, note };
    const update = (s) => withHistoryEntry(s.queryHistory, s.historyPosition, entry, latest);
    const entries = Array.isArray(body.entries) ? body.entries.filter(isObject) : [];
    const saved = saving ? this.listSaveFolder(folderOf(submission.savePath)) : Promise.resolve();
    this.setState((s) => ({
      ...update(s),
      ...(latest ? { topDropdown: 'nothing', showQuery: { serial, entries } } : {}),
      ...(latest && note !== null ? { topMessage: note } : {}),
    }), () => saved.then(() => this.saveState()));
  }

  // A submission that failed: the latest's error is an alert, or the message line's text for a save;
  // an older one's alert names its query. `note` is what its queries did before it failed.
  showFailure(message, note, submission, latest) {
    if (!latest) {
      alert(`The earlier query "${firstLine(submission.query)}" failed: ${message}${note !== '' ? `\n${note}` : ''}`);
      return;
    }
    if (submission.saving) {
      this.showFailed(note !== '' ? `${note}; ${message}` : message);
      return;
    }
    this.setState({ topMessage: note });
    alert(message);
  }

  saveState() {
    const s = this.state;
    requestJson(route.setState, {
      haveInfo: true,
      currentQuery: this.queryText(),
      history: s.queryHistory.map((e) => ({ query: e.query })),
      openDirList: s.openDirList,
      saveDirList: s.saveDirList,
    }).catch((e) => console.log('could not save the page state', e));
  }

  queryText() {
    return this.textRef.current ? this.textRef.current.value : '';
  }

  setQueryText(text) {
    if (this.textRef.current) this.textRef.current.value = text;
  }

  onSubmit = (fromButton) => {
    if (fromButton) this.setState({ lastpass: '' });
    this.submitQuery(this.queryText());
  };

  onStop = () => this.sendSocket({ type: bit.SK_STOP });

  // Shows an entry of the history in the query box, and the note of its reply in the message line.
  showHistory = (position) => {
    const entry = this.state.queryHistory[position];
    if (!entry) return;
    this.setState({ historyPosition: position, topMessage: entry.note ?? '' });
    this.setQueryText(entry.query);
  };

  listKey(mode) {
    return mode === 'save' ? 'saveDirList' : 'openDirList';
  }

  // The latest listing asked for, per mode: replies may come back in any order, and an earlier
  // folder's reply that comes late must not replace the folder the user went to since.
  listSerial = { open: 0, save: 0 };

  // Lists a folder in a browser. A failure is told in the message line, unless `quiet`. Resolves once
  // the listing is shown, to the listing; to false when it failed, null when a later listing replaced it.
  listDirectory = async (path, mode, quiet = false) => {
    const serial = ++this.listSerial[mode];
    let body = null;
    try {
      const reply = await requestJson(route.fileClick, { path, mode, sessionId: this.state.sessionId });
      body = reply.body;
    } catch (e) {
      console.log('listing failed', e);
    }
    if (serial !== this.listSerial[mode]) return null;
    if (isObject(body) && body.mode === mode) {
      // A listing the user asked for that worked clears the failure the line still tells, if any.
      const cleared = (s) => (!quiet && s.topMessage === this.failureShown ? { topMessage: '' } : {});
      await new Promise((resolve) => this.setState((s) => ({ [this.listKey(mode)]: body, ...cleared(s) }), resolve));
      return body;
    }
    if (!quiet) {
      const error = isObject(body) && typeof body.error === 'string' && body.error !== '' ? body.error : 'error';
      this.showFailed(error);
    }
    return false;
  };

  // A listing or a save that failed tells why in the message line, until something else is said there.
  showFailed(message) {
    this.failureShown = message;
    this.setState({ topMessage: message });
  }

  // After a save that worked, the save browser lists the folder of the saved file: the service's
  // listing of it, whose path the next Save and a reloaded page list again. A folder that cannot be
  // listed (gone since) leaves the last one that worked.
  async listSaveFolder(folder) {
    const listing = await this.listDirectory(folder, 'save', true);
    if (listing && typeof listing.path === 'string') this.savedFolder = listing.path;
    else if (listing === false && this.savedFolder !== null) this.changePath('save', this.savedFolder);
  }

  // Save lists the folder of the last save that worked (the field may hold a path typed since, that
  // did not save); Browse Files the folder it listed last.
  openBrowser = (mode) => {
    const listing = this.state[this.listKey(mode)];
    const path = mode === 'save' && this.savedFolder !== null ? this.savedFolder : listing.path;
    this.listDirectory(typeof path === 'string' ? path : '', mode);
    this.setState({ topDropdown: mode === 'save' ? 'saveShow' : 'browseShow' });
  };

  changePath = (mode, path) => {
    const key = this.listKey(mode);
    this.setState((s) => ({ [key]: { ...s[key], path } }));
  };

  enterPath = (mode, path) => {
    if (/\.csv$/i.test(path)) {
      if (mode === 'save') {
        this.submitQuery(this.queryText(), bit.F_SAVE | bit.F_CSV, path);
      }
      return;
    }
    this.listDirectory(path, mode);
  };

  // Puts the file's quoted path in place of the query box's selection.
  addFile = (path) => {
    const quoted = quotedPath(path);
    if (quoted === null) {
      this.setState({ topMessage: `A query cannot name ${path}: its path holds both ' and "` });
      return;
    }
    const box = this.textRef.current;
    if (box) box.setRangeText(` ${quoted} `, box.selectionStart, box.selectionEnd, 'end');
    this.setState({ topMessage: 'Added file to query', topDropdown: 'nothing' });
  };

  toggleHelp = () => this.setState((s) => ({ showHelp: s.showHelp ? 0 : 1 }));

  closeBrowser = () => this.setState({ topDropdown: 'nothing' });

  // A click closes the open drop-down and the help box unless it was on their own elements,
  // which carry data-keep="dropdown" or data-keep="help".
  onPageClick = (e) => {
    const target = e.target instanceof Element ? e.target : null;
    const keepDropdown = target !== null && target.closest('[data-keep~="dropdown"]') !== null;
    const keepHelp = target !== null && target.closest('[data-keep~="help"]') !== null;
    setTimeout(() => {
      const update = {};
      if (!keepDropdown && this.state.topDropdown !== 'nothing') update.topDropdown = 'nothing';
      if (!keepHelp && this.state.showHelp) update.showHelp = 0;
      if (Object.keys(update).length > 0) this.setState(update);
    }, 50);
  };

  render() {
    const s = this.state;
    if (s.noToken) return <p className="notoken">{noTokenMessage}</p>;
    return (
      <div className="page">
        <TopMenuBar
          topMessage={s.topMessage}
          topDropdown={s.topDropdown}
          openDirList={s.openDirList}
          saveDirList={s.saveDirList}
          showHelp={s.showHelp}
          historyLength={s.queryHistory.length}
          historyPosition={s.historyPosition}
          onOpenBrowser={this.openBrowser}
          onToggleHelp={this.toggleHelp}
          onHistory={this.showHistory}
          onListDirectory={this.listDirectory}
          onChangePath={this.changePath}
          onEnterPath={this.enterPath}
          onAddFile={this.addFile}
          onCloseBrowser={this.closeBrowser}
          passAsk={s.passAsks.length > 0 ? s.passAsks[0] : null}
          onPassword={this.sendPassword}
          onCancelPassword={this.cancelPassword}
        />
        <div className="content">
          <QueryBox textRef={this.textRef} onSubmit={this.onSubmit} onStop={this.onStop} />
          {s.showQuery && s.showQuery.entries.map((entry, i) => (
            <QueryRender key={`${s.showQuery.serial}-${i}`} entry={entry} />
          ))}
        </div>
        {s.showHelp ? (
          <Help version={s.version} notifyUpdate={s.notifyUpdate} configpath={s.configpath}
            updateUrl={s.updateUrl} downloadUrl={s.downloadUrl} />
        ) : null}
      </div>
    );
  }
}

ReactDOM.render(<Main />, document.getElementById('root'));
