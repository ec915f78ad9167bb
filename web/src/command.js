// The query box: where queries are typed, submitted and stopped.
import React from 'react';

const placeholder =
  'If running multiple queries, separate them with a semicolon;\n' +
  'Submit queries by pressing the button or shift-enter';

export class QueryBox extends React.PureComponent {
  constructor(props) {
    super(props);
    this.state = { open: true };
  }

  onKeyDown = (e) => {
    if (e.key === 'Enter' && e.shiftKey) {
      e.preventDefault();
      this.props.onSubmit(false);
    }
  };

  render() {
    const { open } = this.state;
    const { textRef, onSubmit, onStop } = this.props;
    return (
      <div className="querybox">
        <button type="button" className="querybox-title" onClick={() => this.setState({ open: !open })}>
          Enter Velmarin <span className={open ? 'querybox-arrow-open' : 'querybox-arrow'}>▼</span>
        </button>
        {/* Hidden rather than removed, so a closed box keeps its text. */}
        <div className={open ? 'querybox-body' : 'querybox-body hidden'}>
          <textarea
            ref={textRef}
            className="querybox-text"
            rows={10}
            placeholder={placeholder}
            spellCheck={false}
            onKeyDown={this.onKeyDown}
          />
          <div className="querybox-buttons">
            <button type="button" data-keep="dropdown" onClick={() => onSubmit(true)}>Submit Query</button>
            <button type="button" onClick={onStop}>End Query Early</button>
          </div>
        </div>
      </div>
    );
  }
}
