// The help box: the user's reference to the query language, the function and date-format tables,
// the configuration file's path, the version, and a notice when a newer version exists.
import React from 'react';
import { isObject, isNewerVersion } from './utils.js';

const strftimeManual = 'https://man7.org/linux/man-pages/man3/strftime.3.html';

// Parameter forms, by index.
export const paramlist = [
  '()',
  '(<expression>)',
  '(<expression>, <expression>)',
  '(<expression>, <2 numbers> or <regex>)',
  '(<expression>, <optional password>)',
  '(<any number of expressions>)',
  '(<expression>, <optional decimal places>)',
  '(<expression> or *)',
  '(<expression>, <format string> or <format code>)',
];

// [function name, description, parameter form]
export const funclist = [
  ['sum', 'aggregate sum', 1],
  ['avg', 'aggregate average', 1],
  ['min', 'aggregate minimum', 1],
  ['max', 'aggregate maximum', 1],
  ['count', 'aggregate count', 7],
  ['stdev', 'aggregate sample standard deviation', 1],
  ['stdevp', 'aggregate population standard deviation', 1],
  ['inc', 'number that increments each line', 0],
  ['rand', 'random number', 0],
  ['abs', 'absolute value', 1],
  ['coalesce', 'first non-null expression', 5],
  ['now', 'current local datetime', 0],
  ['nowlocal', 'current local datetime', 0],
  ['nowgm', 'current GMT datetime', 0],
  ['year', 'year of datetime', 1],
  ['month', 'month of year (1-12)', 1],
  ['monthname', 'month name', 1],
  ['week', 'week of year (1-52)', 1],
  ['dayname', 'day of week name', 1],
  ['dayofyear', 'day of year (1-366)', 1],
  ['dayofmonth', 'day of month (1-31)', 1],
  ['day', 'day of month (same as dayofmonth)', 1],
  ['dayofweek', 'day of week (1-7, Sunday=1)', 1],
  ['hour', 'hour of day (0-23)', 1],
  ['minute', 'minute of hour (0-59)', 1],
  ['second', 'second of minute (0-59)', 1],
  ['format', 'format datetime text', 8],
  ['ceil', 'round up', 6],
  ['floor', 'round down', 6],
  ['round', 'round up or down to nearest', 6],
  ['cos', 'trig cosine', 1],
  ['sin', 'trig sine', 1],
  ['tan', 'trig tangent', 1],
  ['acos', 'trig arc cosine', 1],
  ['asin', 'trig arc sine', 1],
  ['atan', 'trig arc tangent', 1],
  ['exp', 'e to the power of expression', 1],
  ['pow', '1st expression to the power of second expression', 2],
  ['log', 'natural log', 1],
  ['log2', 'log base 2', 1],
  ['log10', 'log base 10', 1],
  ['sqrt', 'square root', 1],
  ['cbrt', 'cube root', 1],
  ['upper', 'upper case', 1],
  ['lower', 'lower case', 1],
  ['len', 'lenth of text', 1],
  ['substr', 'substring from index+length or pattern matching', 3],
  ['sip', 'sip hash (outputs a 64bit number)', 1],
  ['md5', 'md5 hash in base64', 1],
  ['sha1', 'sha1 hash in base64', 1],
  ['sha256', 'sha256 hash in base64', 1],
  ['string', 'convert datatype to text', 1],
  ['int', 'convert datatype to int', 1],
  ['float', 'convert datatype to float', 1],
  ['date', 'convert datatype to date', 1],
  ['duration', 'convert datatype to duration', 1],
  ['encrypt', 'encrypt', 4],
  ['decrypt', 'decrypt', 4],
  ['base64_encode', 'encode to bas64', 1],
  ['base64_decode', 'decode from base64', 1],
];

// [format code, resulting format, format string], in the order of the program's date-format table.
export const fmtlist = [
  [1, 'mm/dd/yy', '%m/%d/%y'],
  [101, 'mm/dd/yyyy', '%m/%d/%Y'],
  [2, 'yy.mm.dd', '%y.%m.%d'],
  [102, 'yyyy.mm.dd', '%Y.%m.%d'],
  [3, 'dd/mm/yy', '%d/%m/%y'],
  [103, 'dd/mm/yyyy', '%d/%m/%Y'],
  [4, 'dd.mm.yy', '%d.%m.%y'],
  [104, 'dd.mm.yyyy', '%d.%m.%Y'],
  [5, 'dd-mm-yy', '%d-%m-%y'],
  [105, 'dd-mm-yyyy', '%d-%m-%Y'],
  [6, 'dd Mon yy', '%d %b %y'],
  [106, 'dd Mon yyyy', '%d %b %Y'],
  [7, 'Mon dd, yy', '%b %d, %y'],
  [107, 'Mon dd, yyyy', '%b %d, %Y'],
  [8, 'hh:mi:ss', '%I:%M:%S'],
  [108, 'hh:mi:ss', '%I:%M:%S'],
  [9, 'Mon dd yy hh:mi:ss:mmmmAM', '%b %d %y %I:%M:%S:mmmm%p'],
  [109, 'Mon dd yyyy hh:mi:ss:mmmmAM', '%b %d %Y %I:%M:%S:mmmm%p'],
  [10, 'mm-dd-yy', '%m-%d-%y'],
  [110, 'mm-dd-yyyy', '%m-%d-%Y'],
  [11, 'yy/mm/dd', '%y/%m/%d'],
  [111, 'yyyy/mm/dd', '%Y/%m/%d'],
  [12, 'yymmdd', '%y%m%d'],
  [112, 'yyyymmdd', '%Y%m%d'],
  [13, 'dd Mon yy hh:mi:ss:mmm(24h)', '%d %b %y %H:%M:%S:mmm'],
  [113, 'dd Mon yyyy hh:mi:ss:mmm(24h)', '%d %b %Y %H:%M:%S:mmm'],
  [14, 'hh:mi:ss:mmm(24h)', '%H:%M:%S:mmm'],
  [114, 'hh:mi:ss:mmm(24h)', '%H:%M:%S:mmm'],
  [15, 'yy-mm-dd', '%y-%m-%d'],
  [115, 'yyyy-mm-dd', '%Y-%m-%d'],
  [20, 'yy-mm-dd hh:mi:ss(24h)', '%y-%m-%d %H:%M:%S'],
  [120, 'yyyy-mm-dd hh:mi:ss(24h)', '%Y-%m-%d %H:%M:%S'],
  [21, 'yy-mm-dd hh:mi:ss.mmm(24h)', '%y-%m-%d %H:%M:%S.mmm'],
  [121, 'yyyy-mm-dd hh:mi:ss.mmm(24h)', '%Y-%m-%d %H:%M:%S.mmm'],
  [126, 'yyyy-mm-ddThh:mi:ss.mmm (no Spaces)', '%Y-%m-%dT%H:%M:%S.mmm'],
  [127, 'yyyy-mm-ddThh:mi:ss.mmmZ (no Spaces)', '%Y-%m-%dT%H:%M:%S.mmmZ'],
  [130, 'dd Mon yyyy hh:mi:ss:mmmAM', '%d %b %Y %I:%M:%S:mmm%p'],
  [131, 'dd/mm/yyyy hh:mi:ss:mmmAM', '%d/%b/%Y %I:%M:%S:mmm%p'],
  // 119, 140, 141, 136 and 137 are additions of this program, not common style numbers.
  [119, 'Mon dd yyyy hh:mi:ssAM', '%b %d %Y %I:%M:%S%p'],
  [140, 'dd Mon yyyy hh:mi:ssAM', '%d %b %Y %I:%M:%S%p'],
  [141, 'dd/mm/yyyy hh:mi:ssAM', '%d/%b/%Y %I:%M:%S%p'],
  [136, 'yyyy-mm-ddThh:mi:ss (no Spaces)', '%Y-%m-%dT%H:%M:%S'],
  [137, 'yyyy-mm-ddThh:mi:ssZ (no Spaces)', '%Y-%m-%dT%H:%M:%SZ'],
];

// The version check is made at most once in the page's life; its notice outlives the box.
let updateChecked = false;
let updateReply = null;

async function checkForUpdate(endpoint, version) {
  const url = `${endpoint}?d=version2&c=${encodeURIComponent(version)}`;
  const reply = await fetch(url, { cache: 'no-store', referrerPolicy: 'no-referrer' });
  if (!reply.ok) return null;
  const v = await reply.json();
  return isObject(v) && isNewerVersion(version, v.version) ? v : null;
}

function Code(props) {
  return <code className="code">{props.children}</code>;
}

// A block of query examples, one a line. test/web/helpexamples.test.mjs runs every one of them over
// the files in test/data/help, which stand for /home/tolvar/ and ~/: an example must run there.
function Example(props) {
  return <pre className="code example">{props.lines.join('\n')}</pre>;
}

function Section(props) {
  const Heading = props.sub ? 'h3' : 'h2';
  return (
    <div className={props.sub ? 'help-section help-sub' : 'help-section'}>
      <Heading>{props.title}</Heading>
      <hr />
      {props.children}
    </div>
  );
}

function UpdateNotice(props) {
  const v = props.reply;
  const downloadPage = props.downloadUrl;
  const label = 'New version available';
  return (
    <div className="help-update">
      {downloadPage ? <a href={downloadPage} target="_blank" rel="noopener noreferrer">{label}</a> : label}
      {`:\t${v.version}`}
      {Array.isArray(v.notes) && (
        <>
          <br />
          <br />
          <ul>{v.notes.map((n, i) => <li key={i}>{String(n)}</li>)}</ul>
        </>
      )}
      {!Array.isArray(v.notes) && v.notes !== undefined && (
        <>
          <br />
          <br />
          {String(v.notes)}
        </>
      )}
    </div>
  );
}

export class Help extends React.PureComponent {
  constructor(props) {
    super(props);
    this.state = { showFunctions: false, showFormats: false, update: updateReply };
    this.updateTimer = null;
  }

  componentDidMount() {
    this.scheduleUpdateCheck();
  }

  componentDidUpdate() {
    this.scheduleUpdateCheck();
  }

  componentWillUnmount() {
    clearTimeout(this.updateTimer);
  }

  scheduleUpdateCheck() {
    // The service names the address when one is set (web/README.md); without it nothing is asked.
    if (!this.props.updateUrl || updateChecked || !this.props.notifyUpdate) return;
    clearTimeout(this.updateTimer);
    this.updateTimer = setTimeout(() => {
      if (updateChecked || !this.props.notifyUpdate) return;
      updateChecked = true;
      checkForUpdate(this.props.updateUrl, this.props.version)
        .then((v) => {
          updateReply = v;
          if (v) this.setState({ update: v });
        })
        .catch(() => {});
    }, 1000);
  }

  functionTable() {
    if (!this.state.showFunctions) {
      return <button type="button" onClick={() => this.setState({ showFunctions: true })}>Show list of functions</button>;
    }
    return (
      <table className="help-table">
        <thead>
          <tr><th>Function</th><th>parameters</th><th>description</th></tr>
        </thead>
        <tbody>
          {funclist.map(([name, description, form]) => (
            <tr key={name}><td>{name}</td><td>{paramlist[form]}</td><td>{description}</td></tr>
          ))}
        </tbody>
      </table>
    );
  }

  formatTable() {
    if (!this.state.showFormats) {
      return <button type="button" onClick={() => this.setState({ showFormats: true })}>Show list of preset date formats</button>;
    }
    return (
      <table className="help-table">
        <thead>
          <tr><th>Format code</th><th>Resulting format</th><th>Corresonding format string</th></tr>
        </thead>
        <tbody>
          {fmtlist.map(([code, label, pattern]) => (
            <tr key={code}><td>{code}</td><td>{label}</td><td>{pattern}</td></tr>
          ))}
        </tbody>
      </table>
    );
  }

  render() {
    const { version, configpath } = this.props;
    return (
      <div className="help" data-keep="help">
        <Section title="What this software does">
          <p>
            Velmarin runs <Code>select</Code> queries on CSV files, shows the results, and saves them to new CSV
            files. It works on files that are too big for other programs to open. The browser shows the first
            several hundred results of each query; the two menus above each table, "Filter by value" and
            "Show/Hide columns", let you view only certain rows or columns, and clicking a column header sorts the
            shown results. A table keeps in the page only the part of it you are looking at and what lies near, so
            the browser's own find in page sees only those rows and columns; "Filter by value" searches all rows.
          </p>
        </Section>

        <Section title="How to save files">
          <p>
            After running a query, press "Save" at the top, go to the folder you want, type the file name at the end
            of the path and press Enter. All queries on the page run again and each is saved to its own CSV file.
            Whether a header row is written is inferred from the input file unless you say so: the option{' '}
            <Code>oh</Code> at the beginning of the query always writes it, <Code>noh</Code> never does.
          </p>
        </Section>

        <Section title="How to use the query language">
          <p>
            The language is a custom and incomplete form of SQL, with some additions for the formatting issues of
            CSV files.
          </p>

          <Section sub title="Specifying a file">
            <p>
              Press "Browse Files" and double click a file to add its path to the query. A path you use often can be
              saved under a short alias: <Code>add</Code> followed by the alias and the file path saves it (file
              options may follow the path). <Code>drop</Code> followed by an alias deletes the alias only, never the
              file. <Code>show</Code> lists the saved aliases.
            </p>
            <Example lines={[
              "select * from '/home/tolvar/pets.csv'",
              "add pets '/home/tolvar/pets.csv'",
              'select * from pets',
              'drop pets',
            ]} />
          </Section>

          <Section sub title="Specifying csv delimiters and file header">
            <p>
              These options go at the beginning of the query, for every file, or after a file path, for that file
              alone. <Code>nh</Code>: the file has no header. <Code>h</Code>: the first line is a header.{' '}
              <Code>ah</Code>: guess whether the first line is a header from whether it contains numbers. Without
              any of them the first line is taken as the header. <Code>s</Code>, <Code>t</Code> and <Code>p</Code>{' '}
              make the delimiter spaces, tabs or pipes (|); without them fields are separated by commas.
            </p>
            <Example lines={[
              "nh t select * from '/home/tolvar/pets.tsv'",
              "select * from '/home/tolvar/pets.txt' p nh",
            ]} />
          </Section>

          <Section sub title="Selecting some columns">
            <p>
              Columns are selected by name or by number. A number needs <Code>c</Code> before it (<Code>c3</Code> is
              the third column), unless <Code>c</Code> stands at the beginning of the whole query, which makes plain
              numbers name columns. An <Code>m</Code> at the beginning of the query makes the commas between
              selections optional; a selection's name then needs <Code>as</Code>. Setting{' '}
              <Code>need_comma_separator</Code> to false in the config file does the same for every query.
            </p>
            <Example lines={[
              "select c1, c2, c3 from '/home/tolvar/pets.csv'",
              "nh select c1 as dogs, c3 as cats from '/home/tolvar/pets.csv'",
              "c select 1, 2 as food, 3 from '/home/tolvar/pets.csv'",
              "m select c1 c2 as food c3 from '~/pets.csv'",
            ]} />
          </Section>

          <Section sub title="Selecting all columns">
            <p>
              Use <Code>select *</Code>, a <Code>select</Code> with no values, or a query that is only the quoted
              file path.
            </p>
            <Example lines={[
              "select * from '/home/tolvar/pets.csv'",
              "select from '/home/tolvar/pets.csv'",
              "'/home/tolvar/pets.csv'",
            ]} />
          </Section>

          <Section sub title="Selecting more complex expressions">
            <p>
              Expressions use the operators <Code>+ - * / %</Code> with parentheses, and <Code>case</Code>{' '}
              expressions in both forms.
            </p>
            <Example lines={[
              "select born + '3 weeks' from '/home/tolvar/people.csv'",
              "select (c1 + c2) * c3 % 7 from '/home/tolvar/numbers.csv'",
              "select case when age > 40 then 'older' else 'younger' end from '/home/tolvar/people.csv'",
              "select case city when 'Lisbon' then 'PT' when 'Riga' then 'LV' else 'other' end from '/home/tolvar/people.csv'",
            ]} />
          </Section>

          <Section sub title="Expression Aliases">
            <p>
              <Code>{'with <expression> as <alias>'}</Code> at the beginning of a query names an expression for the
              rest of the query. Separate several with "," or <Code>and</Code>.
            </p>
            <Example lines={[
              "with c1 + c2 as total, c3 * 2 as twice select total, twice from '/home/tolvar/numbers.csv' where total > 10",
            ]} />
          </Section>

          <Section sub title="Functions">
            {this.functionTable()}
            <p>
              Aggregate functions group their rows by the <Code>group by</Code> clause; without one they make a
              single row of the whole file.
            </p>
            <p>
              <Code>encrypt</Code> guarantees a unique nonce for each value only while the program runs, so do not
              reuse the same password across sessions; it does not hide how long a value is. <Code>decrypt</Code>{' '}
              returns an empty value when the encrypted text was tampered with. Without a password argument the
              program asks for one.
            </p>
            <p>
              Math functions such as <Code>asin</Code> and <Code>log</Code> return an empty value when the result is
              not a real number; with the option <Code>nan</Code> at the beginning of the query they return{' '}
              <Code>nan</Code>, <Code>inf</Code> or <Code>-inf</Code> instead. A null argument always gives an empty
              value.
            </p>
            <p>
              <Code>format</Code> takes strftime-style patterns (see the{' '}
              <a href={strftimeManual} target="_blank" rel="noopener noreferrer">Linux Manual</a>), with{' '}
              <Code>mmm</Code> added for milliseconds, or one of the preset format codes below.
            </p>
            {this.formatTable()}
          </Section>

          <Section sub title="Selecting distinct rows or aggregates">
            <p>
              Write <Code>distinct</Code> after <Code>select</Code> for distinct rows, or inside an aggregate's
              parentheses to aggregate distinct values.
            </p>
            <Example lines={[
              "select distinct city from '/home/tolvar/people.csv'",
              "select count(distinct city) from '/home/tolvar/people.csv'",
            ]} />
          </Section>

          <Section sub title="Selecting a number of rows">
            <p>
              Write <Code>top</Code> and a number after <Code>select</Code>, or <Code>limit</Code> and a number at
              the end of the query. The number after <Code>top</Code> is never part of an expression:{' '}
              <Code>select top 10 -1 * c2</Code> gives 10 rows of <Code>-1 * c2</Code>.
            </p>
            <Example lines={[
              "select top 10 * from '/home/tolvar/people.csv'",
              "select name from '/home/tolvar/people.csv' limit 10",
            ]} />
          </Section>

          <Section sub title="Selecting rows that match a certain condition">
            <p>
              Conditions combine with parentheses, <Code>and</Code>, <Code>or</Code> and <Code>xor</Code>. Dates are
              understood in many forms. Empty entries compare equal to <Code>null</Code>. <Code>in</Code> takes a
              list of values or a subquery, but not a correlated one. The relational operators are{' '}
              <Code>is</Code>, <Code>=</Code>, <Code>!=</Code>, <Code>{'<>'}</Code>, <Code>{'>'}</Code>,{' '}
              <Code>{'<'}</Code>, <Code>{'>='}</Code>, <Code>{'<='}</Code>, <Code>like</Code>, <Code>in</Code> and{' '}
              <Code>between</Code>. <Code>!</Code> means <Code>not</Code>, and either may stand before an operator
              or before a whole comparison.
            </p>
            <Example lines={[
              "select * from '/home/tolvar/people.csv' where age > 30 and (city = 'Lisbon' or city = 'Riga')",
              "select * from '/home/tolvar/people.csv' where born between '1980-01-01' and 'March 3 1990'",
              "select * from '/home/tolvar/people.csv' where name like 'A%'",
              "select * from '/home/tolvar/people.csv' where city is null",
              "select * from '/home/tolvar/people.csv' where not city in ('Lisbon', 'Riga') xor age ! between 20 and 30",
              "select * from '/home/tolvar/people.csv' where id in (select pid from '/home/tolvar/orders.csv' where total > 100)",
            ]} />
          </Section>

          <Section sub title="Sorting results">
            <p>
              <Code>order by</Code> takes expressions separated by commas, each optionally followed by{' '}
              <Code>desc</Code>.
            </p>
            <Example lines={["select * from '/home/tolvar/people.csv' order by city, age desc"]} />
          </Section>

          <Section sub title="Joining Files">
            <p>
              A query can join any number of files, with <Code>left</Code> and <Code>inner</Code> joins;{' '}
              <Code>inner</Code> is the default. A join condition may hold any number of comparisons combined with{' '}
              <Code>and</Code>, <Code>or</Code>, <Code>xor</Code> and parentheses.
            </p>
            <Example lines={[
              "select pe.name, o.total from '/home/tolvar/people.csv' pe left join '/home/tolvar/orders.csv' o on pe.id = o.pid",
              "select * from '/home/tolvar/a.csv' a join '/home/tolvar/b.csv' b on a.c1 = b.c1 and (a.c2 = b.c2 or a.c3 > b.c3)",
            ]} />
          </Section>
        </Section>

        <Section title="Ending queries early, viewing older queries, and exiting">
          <p>
            The button next to the submit button ends the running query and shows what it found so far. The page
            remembers your earlier queries: the top right corner shows which one is in the query box, and the arrows
            move between them. To exit, just leave the page: the program exits after 3 minutes without being viewed.
          </p>
        </Section>

        <Section title="Waiting for results to load">
          <p>
            Browsers are slow to show big results. The query number at the top right and the query text above each
            table tell you which results are new. Very wide files are slow to start, because the first 10000 rows
            are sampled to find the column types, and "End Query Early" cannot interrupt that.
          </p>
        </Section>

        <Section title="Configuration">
          <p>{`Some settings can be configured by editing the config file ${configpath}`}</p>
        </Section>

        <hr />
        <div className="help-version">{`version ${version}`}</div>
        <hr />
        {this.state.update && <UpdateNotice reply={this.state.update} downloadUrl={this.props.downloadUrl} />}
      </div>
    );
  }
}
