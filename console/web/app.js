// The sysop's console in a browser: the running doors, their pages with the
// alarm, and a door's screen with the sysop's keys; on a phone held upright
// a door's chat is shown as its lines, large, with a box to answer in. Talks
// to yarrow-console over one WebSocket (see console/web_bridge.h for the
// messages).
'use strict';
(function () {
const $ = (id) => document.getElementById(id);
const LOW = ' ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼';
const HIGH = 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ';
const GLYPH = [];
for (let c = 0; c < 256; c++) {
  GLYPH.push(c < 32 ? LOW[c] : c < 127 ? String.fromCharCode(c) : c === 127 ? '\u2302' : HIGH[c - 128]);
}
GLYPH[0] = GLYPH[255] = ' ';
const ROWS = 25, COLS = 80, CALLER_ROWS = 23;
const STATES = { waiting: 'waiting', paging: 'paging', emergency: 'emergency', chat: 'chat', shell: 'shell' };
// Scan codes of the letters a-z, for Alt with a letter.
const LETTER_SCAN = [0x1e, 0x30, 0x2e, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
  0x31, 0x18, 0x19, 0x10, 0x13, 0x1f, 0x14, 0x16, 0x2f, 0x11, 0x2d, 0x15, 0x2c];
const KEYS = { Enter: 0x1c0d, Escape: 0x011b, Backspace: 0x0e08, Tab: 0x0f09, Home: 0x4700,
  End: 0x4f00, ArrowUp: 0x4800, ArrowDown: 0x5000, ArrowLeft: 0x4b00, ArrowRight: 0x4d00,
  PageUp: 0x4900, PageDown: 0x5100, Insert: 0x5200, Delete: 0x5300 };
for (let n = 1; n <= 10; n++) KEYS['F' + n] = (0x3a + n) << 8;

let ws = null, wsOpen = false, backoff = 1000, retryTimer = 0, pingTimer = 0, pongDue = 0;
let clockSkew = 0, shellAllowed = false, attached = '', wantNode = '';
// Doors by their key: NODE, or HOST:NODE for a host's folder (--attach=HOST=DIR).
const doors = new Map();
const doorKey = (m) => (m.host ? m.host + ':' : '') + m.node;
const doorLabel = (m, first) => m.host ? m.host + ' node ' + m.node : (first ? 'Node ' : 'node ') + m.node;
const cells = new Uint8Array(ROWS * COLS * 2);
let cursor = { row: 0, col: 0, on: true };
let audio = null, osc = null, gain = null;
let screenWanted = false;  // the 80x25 screen asked for during a chat on a phone
let bannerNode = '', answerWhenAttached = false;

function status(text) { $('status').textContent = text; }
function show(id, on) { $(id).hidden = !on; }
// Read out by screen readers: a new page, the caller's new lines.
function announce(text) {
  const a = $('announce');
  a.textContent = '';
  setTimeout(() => { a.textContent = text; }, 50);
}

// ---------------------------------------------------------------- signing in

// A sign-in is the HttpOnly cookie and a key kept in this origin's own
// storage, shown on every request and WebSocket: a server on another port of
// the same host gets the cookie from the browser, never the key.
const KEY = 'yarrow-key';
function key_() { try { return localStorage.getItem(KEY) || ''; } catch (e) { return ''; } }
function keep(k) { try { if (k) localStorage.setItem(KEY, k); else localStorage.removeItem(KEY); } catch (e) {} }
function authorized(init) {
  return Object.assign({ credentials: 'same-origin', headers: { Authorization: 'Bearer ' + key_() } }, init || {});
}

// A token, or "link:" and a one-time link from yarrow-console --web-link.
async function signIn(token) {
  let r;
  try {
    r = await fetch('/session', { method: 'POST', body: token, credentials: 'same-origin',
      headers: { 'Content-Type': 'text/plain' } });
  } catch (e) { status('The console cannot be reached.'); return false; }
  if (r.status === 204) { keep(r.headers.get('yarrow-key')); return true; }
  $('signin-why').textContent = r.status === 429 ? 'Too many wrong tokens: wait a little and try again.'
    : token.startsWith('link:') ? 'That sign-in link was refused: it works once, for a few minutes. Make a new one with yarrow-console --web-link.'
    : 'That token was refused.';
  return false;
}

async function signedIn() {
  try {
    if (!key_()) return false;
    const r = await fetch('/session', authorized({ cache: 'no-store' }));
    return r.status === 204 ? true : r.status === 401 ? false : null;
  } catch (e) { return null; }
}

function askToken(why) {
  if (why) $('signin-why').textContent = why;
  show('signin', true); show('list', false); show('door', false); show('logout', false);
  status('Not signed in.'); soundBar();
}

async function start() {
  const m = /(token|link)=([0-9a-fA-F-]+)/.exec(location.hash);
  if (m) {
    history.replaceState(null, '', location.pathname);  // not kept in the address bar
    if (!(await signIn(m[1] === 'link' ? 'link:' + m[2] : m[2]))) { askToken(); return; }
    if (ws) { ws.onclose = null; ws.close(); ws = null; wsOpen = false; }
  } else {
    const s = await signedIn();
    if (s === false) { askToken(); return; }
    if (s === null) { retry(); return; }
  }
  connect();
}
// A sign-in link opened in a tab that shows the page already.
window.addEventListener('hashchange', () => { if (/(token|link)=/.test(location.hash)) start(); });

// ---------------------------------------------------------------- the connection

function connect() {
  clearTimeout(retryTimer);
  show('signin', false); show('logout', true); soundBar();
  if (attached === '') show('list', true);
  status('Connecting…');
  ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws',
    ['yarrow', 'key.' + key_()]);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => {
    wsOpen = true; backoff = 1000; status('Connected.');
    if (wantNode !== '') send('attach ' + wantNode);
    clearInterval(pingTimer);
    pingTimer = setInterval(ping, 45000);
  };
  ws.onmessage = (e) => {
    pongDue = 0;
    if (typeof e.data === 'string') message(JSON.parse(e.data)); else frame(new Uint8Array(e.data));
  };
  ws.onclose = () => {
    const was = wsOpen;
    wsOpen = false; ws = null; clearInterval(pingTimer);
    alarm(0);
    status(was ? 'The connection to the console was lost; trying again…' : 'The console cannot be reached; trying again…');
    retry();
  };
}

function retry() {
  clearTimeout(retryTimer);
  retryTimer = setTimeout(async () => {
    const s = await signedIn();
    if (s === false) { askToken('The console no longer knows this browser (it restarted?): sign in again.'); return; }
    if (s === null) { backoff = Math.min(backoff * 2, 30000); retry(); return; }
    connect();
  }, backoff);
}

// A browser that slept may hold a connection that is long dead.
function ping() {
  if (!wsOpen) return;
  if (pongDue && Date.now() > pongDue) { ws.close(); return; }
  send('ping');
  if (!pongDue) pongDue = Date.now() + 10000;
}
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState !== 'visible') return;
  askHistory(0);
  if (wsOpen) { pongDue = 0; ping(); setTimeout(ping, 10500); } else if (!$('signin').hidden) return; else { backoff = 500; retry(); }
});

function send(text) { if (wsOpen) ws.send(text); }

// ---------------------------------------------------------------- the list

function minutes(started) {
  const s = Math.max(0, Math.floor(Date.now() / 1000 + clockSkew - started));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

function drawList() {
  const body = $('doors');
  body.textContent = '';
  const nodes = [...doors.values()].sort((a, b) =>
    (a.host || '').localeCompare(b.host || '') || a.node - b.node).map(doorKey);
  for (const n of nodes) {
    const d = doors.get(n);
    const tr = document.createElement('tr');
    const paging = d.state === 'paging' || d.state === 'emergency';
    if (paging) tr.className = 'paging';
    tr.dataset.node = d.node;
    if (d.host) tr.dataset.host = d.host;
    tr.tabIndex = 0;
    const fields = [d.host ? doorLabel(d) : String(d.node), d.caller || '(nobody yet)', STATES[d.state] || d.state, minutes(d.started)];
    fields.forEach((text, i) => {
      const td = document.createElement('td');
      td.textContent = text;
      if (i === 1 && paging && d.reason) {
        const r = document.createElement('span');
        r.className = 'reason';
        r.textContent = d.reason;
        td.appendChild(r);
      }
      tr.appendChild(td);
    });
    tr.onclick = () => attach(n);
    tr.onkeydown = (e) => { if (e.key === 'Enter') attach(n); };
    body.appendChild(tr);
  }
  show('none', nodes.length === 0);
}
setInterval(() => { if (!$('list').hidden) drawList(); }, 1000);

function event(text) {
  const li = document.createElement('li');
  li.textContent = new Date().toLocaleTimeString() + '  ' + text;
  const list = $('events');
  list.insertBefore(li, list.firstChild);
  while (list.children.length > 30) list.removeChild(list.lastChild);
}

// ---------------------------------------------------------------- the alarm

// Browsers let a page sound only after a tap or a key: until then the bar
// says so, rather than a ticked box promising a sound that will not come.
// The bar goes once the tap that allowed sound is over, so that the rows
// under it do not move between the finger's touch and its lift.
let pointerDown = false;
function soundBar() {
  if (pointerDown) return;
  show('soundbar', $('sound').checked && !(audio && audio.state === 'running') && $('signin').hidden);
}
function unlockAudio() {
  if (!audio && window.AudioContext) {
    audio = new AudioContext();
    gain = audio.createGain(); gain.gain.value = 0; gain.connect(audio.destination);
    osc = audio.createOscillator(); osc.type = 'square'; osc.connect(gain); osc.start();
    audio.onstatechange = soundBar;
  }
  if (audio && audio.state === 'suspended') audio.resume().then(soundBar, soundBar);
  soundBar();
}
document.addEventListener('pointerdown', () => { pointerDown = true; unlockAudio(); }, true);
document.addEventListener('pointerup', () => { pointerDown = false; setTimeout(soundBar, 0); }, true);
document.addEventListener('pointercancel', () => { pointerDown = false; soundBar(); }, true);
$('soundbar').onclick = unlockAudio;

function alarm(hz) {
  if (hz > 0 && $('sound').checked && navigator.vibrate) navigator.vibrate(250);
  if (!audio) return;
  if (hz > 0 && $('sound').checked) {
    osc.frequency.setValueAtTime(hz, audio.currentTime);
    gain.gain.setValueAtTime(0.15, audio.currentTime);
  } else {
    gain.gain.setValueAtTime(0, audio.currentTime);
  }
}
$('sound').onchange = () => { if (!$('sound').checked) alarm(0); soundBar(); };

function notify(d) {
  if (!window.Notification || Notification.permission !== 'granted') return;
  try { new Notification(doorLabel(d, true) + ': ' + d.caller + ' pages', { body: d.reason, tag: 'page' + doorKey(d) }); } catch (e) { /* not here */ }
}
if (window.Notification && window.isSecureContext && Notification.permission === 'default') {
  show('notify', true);
  $('notify').onclick = () => Notification.requestPermission().then(() => show('notify', false));
}

// ---------------------------------------------------------------- messages

function message(m) {
  switch (m.t) {
    case 'hello':
      clockSkew = m.now - Date.now() / 1000; shellAllowed = m.shell; doors.clear();
      show('altd', shellAllowed); drawList();
      historyOn = !!m.history; show('tabs', historyOn);
      if (historyOn) askHistory(0); else showTab(false);
      break;
    case 'history': historyRows = m.rows || []; historyError = m.error || ''; tabLabel();
      if (!$('historyview').hidden) { markSeen(); drawHistory(); }
      break;
    case 'door': {
      const k = doorKey(m), was = doors.get(k);
      doors.set(k, m); drawList();
      if (k !== attached) break;
      // A new chat starts with no lines (the screen before it is not the chat).
      if (m.state === 'chat' && !(was && was.state === 'chat')) clearLines();
      chatMode(); break;
    }
    case 'gone':
      askHistory(1500);  // a contact without a page is written as its door ends
      doors.delete(doorKey(m)); drawList(); event(doorLabel(m, true) + ': the door has ended.');
      if (doorKey(m) === bannerNode) banner('');
      break;
    case 'page': {
      doors.set(doorKey(m), m); drawList();
      const text = doorLabel(m, true) + ': ' + m.caller + ' pages: ' + m.reason;
      event(text); announce(text);
      if (attached !== '' && doorKey(m) !== attached) banner(doorKey(m), text);
      notify(m); askHistory(700); break;
    }
    case 'pageend':
      askHistory(700);
      alarm(0); event(doorLabel(m, true) + ': the page ended: ' + m.text + '.');
      if (doorKey(m) === bannerNode) banner('');
      break;
    case 'sound': alarm(m.hz); break;
    case 'attached': attachedTo(m); break;
    case 'detached': detached(m.text); break;
    case 'note': status(m.text); break;
    case 'shell': show('shell', true); show('screen', false); $('shell').textContent = ''; chatMode(); break;
    case 'shellend': show('shell', false); show('screen', true); chatMode(); break;
  }
}

// ---------------------------------------------------------------- the history

// With yarrow-console --web --page-history: the contacts of the last 30 days
// (newest first), asked for at the start and again after each page, so that
// new pages appear as they come. "N missed" on the tab counts those this
// browser has not looked at yet.
let historyOn = false, historyRows = [], historyError = '', historyTimer = 0;
const SEEN = 'yarrow-history-seen';
const rowTime = (r) => Date.parse(r.time) / 1000;
const seenUpTo = () => Number(localStorage.getItem(SEEN) || 0);
function askHistory(ms) {
  if (!historyOn) return;
  clearTimeout(historyTimer);
  historyTimer = setTimeout(() => send('history'), ms);
}
function missedCount() {
  const seen = seenUpTo();
  return historyRows.filter((r) => r.missed && rowTime(r) > seen).length;
}
function tabLabel() {
  const n = missedCount();
  $('tab-history').textContent = n ? 'History (' + n + ' missed)' : 'History';
}
function markSeen() {
  if (historyRows.length) localStorage.setItem(SEEN, String(Math.max(seenUpTo(), rowTime(historyRows[0]))));
  tabLabel();
}
function showTab(history) {
  $('tab-doors').setAttribute('aria-pressed', String(!history));
  $('tab-history').setAttribute('aria-pressed', String(history));
  show('doorsview', !history); show('historyview', history);
  if (history) { drawHistory(); markSeen(); }
}
$('tab-doors').onclick = () => showTab(false);
$('tab-history').onclick = () => showTab(true);

const seconds = (s) => s < 60 ? s + ' s' : Math.floor(s / 60) + ' min' + (s % 60 ? ' ' + (s % 60) + ' s' : '');
const FROM = { terminal: " at the door's terminal", console: ' at an attached console', web: ' at the web console' };
const WHY = { away: 'the sysop takes no pages', 'no-emergency': 'the sysop is away and it was no emergency',
  'wrong-password': 'a wrong emergency password', cooldown: 'paged too recently',
  silent: 'the caller left without an answer' };
function outcomeWords(r) {
  const after = r.seconds_to_answer !== null ? ' after ' + seconds(r.seconds_to_answer) : '';
  const from = FROM[r.answered_from] || '';
  switch (r.outcome) {
    case 'chat': return 'answered with a chat' + (r.chat_seconds !== null ? ' of ' + seconds(r.chat_seconds) : '') + after + from;
    case 'answered': return 'answered' + after + from;
    case 'aborted': return 'missed: the caller ended the page';
    case 'unanswered': return 'missed: nobody answered';
    case 'not-paged': return 'not paged: ' + (WHY[r.why] || r.why);
  }
  return 'missed: the door ended before the page did';
}

const dayKey = (d) => d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');

// Bars of answered (below) and missed (above) contacts; each bar a group with
// its counts, so that what it shows can be read back.
function bars(svg, groups, every) {
  const NS = 'http://www.w3.org/2000/svg', W = 320, TOP = 4, BASE = 96;
  svg.textContent = '';
  const step = W / groups.length, most = Math.max(1, ...groups.map((g) => g.answered + g.missed));
  groups.forEach((g, i) => {
    const bar = document.createElementNS(NS, 'g');
    bar.setAttribute('class', 'bar');
    bar.dataset.key = g.key; bar.dataset.answered = g.answered; bar.dataset.missed = g.missed;
    const title = document.createElementNS(NS, 'title');
    title.textContent = g.label + ': ' + g.answered + ' answered, ' + g.missed + ' missed';
    bar.appendChild(title);
    let y = BASE;
    for (const kind of ['answered', 'missed']) {
      const h = g[kind] / most * (BASE - TOP);
      if (h <= 0) continue;
      const r = document.createElementNS(NS, 'rect');
      r.setAttribute('class', kind);
      r.setAttribute('x', (i * step + step * 0.15).toFixed(1)); r.setAttribute('width', (step * 0.7).toFixed(1));
      r.setAttribute('y', (y - h).toFixed(1)); r.setAttribute('height', h.toFixed(1));
      bar.appendChild(r);
      y -= h;
    }
    svg.appendChild(bar);
    if (i % every === 0) {
      const t = document.createElementNS(NS, 'text');
      t.setAttribute('x', (i * step + 1).toFixed(1)); t.setAttribute('y', '107');
      t.textContent = g.short;
      svg.appendChild(t);
    }
  });
}

function drawHistory() {
  const now = new Date(), days = [], byDay = new Map(), hours = [];
  for (let i = 29; i >= 0; i--) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - i);
    const g = { key: dayKey(d), label: d.toLocaleDateString(), short: String(d.getDate()), answered: 0, missed: 0 };
    days.push(g); byDay.set(g.key, g);
  }
  for (let h = 0; h < 24; h++) hours.push({ key: String(h), label: h + ':00', short: String(h), answered: 0, missed: 0 });
  for (const r of historyRows) {
    const d = new Date(rowTime(r) * 1000), kind = r.missed ? 'missed' : 'answered';
    const g = byDay.get(dayKey(d));
    if (g) g[kind]++;
    hours[d.getHours()][kind]++;
  }
  bars($('plot-days'), days, 5);
  bars($('plot-hours'), hours, 3);
  const missed = historyRows.filter((r) => r.missed).length;
  $('history-note').textContent = historyError ? 'The history cannot be read: ' + historyError
    : historyRows.length ? historyRows.length + ' contacts in the last 30 days, ' + missed + ' of them missed.'
    : 'No contacts in the last 30 days.';
  const body = $('history-rows');
  body.textContent = '';
  for (const r of historyRows.slice(0, 100)) {
    const li = document.createElement('li');
    if (r.missed) li.className = 'missed';
    const when = new Date(rowTime(r) * 1000);
    const parts = [['when', when.toLocaleDateString() + ' ' + when.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })],
      ['node', 'node ' + r.node + ' '], ['caller', r.caller],
      ['ended', outcomeWords(r) + (r.kind && r.kind !== 'available' ? ' (' + r.kind + ')' : '')],
      ['reason', r.reason]];
    for (const [cls, text] of parts) {
      const span = document.createElement('span');
      span.className = cls;
      span.textContent = text;
      li.appendChild(span);
    }
    body.appendChild(li);
  }
}

// ---------------------------------------------------------------- a door's screen

function attach(node) {
  unlockAudio();
  wantNode = node;
  send('attach ' + node);
}

function attachedTo(m) {
  if (doorKey(m) !== attached) clearLines();
  attached = doorKey(m);
  for (let i = 0; i < ROWS * COLS; i++) { cells[2 * i] = 32; cells[2 * i + 1] = 7; }
  const d = doors.get(attached);
  $('door-title').textContent = doorLabel(m, true) + (d && d.caller ? ': ' + d.caller : '');
  show('list', false); show('door', true); show('shell', false); show('screen', true);
  status('Attached to ' + doorLabel(m) + '.');
  fit(); drawScreen(null); chatMode();
  if (answerWhenAttached) { answerWhenAttached = false; key(KEYS.F10); }
}

function detached(why) {
  attached = ''; wantNode = '';
  show('door', false); show('list', true); banner(''); chatMode();
  status(why); drawList();
}

// ---------------------------------------------------------------- another node's page

function banner(node, text) {
  bannerNode = node;
  show('banner', node !== '');
  if (node !== '') $('banner-text').textContent = text;
}
$('banner-dismiss').onclick = () => banner('');
$('banner-answer').onclick = () => {
  const node = bannerNode;
  banner('');
  answerWhenAttached = true;
  attach(node);
};

// ---------------------------------------------------------------- the chat on a phone

// The lines of the chat, told apart by their colour on the door's screen:
// the sysop's bright white, the caller's bright cyan, the door's own yellow.
const SIDES = { 15: 'sysop', 11: 'caller', 14: 'door' };
let lines = [];                  // { side, text, li }
let rowLine = new Array(ROWS).fill(null);

function clearLines() { lines = []; rowLine.fill(null); $('lines').textContent = ''; }

function rowSpeech(r) {
  let text = '', side = null;
  for (let c = 0; c < COLS; c++) {
    const ch = cells[2 * (r * COLS + c)];
    if (side === null && ch !== 32 && ch !== 0) side = SIDES[cells[2 * (r * COLS + c) + 1] & 15] || null;
    text += GLYPH[ch];
  }
  text = text.trim();
  // The frame between the halves and the status bar are not speech.
  if (!side || /^[═─\s\[\]]*(Chat Mode)?[═─\s\[\]]*$/.test(text)) return null;
  return { side, text };
}

function lineSaid(side, text) {
  const li = document.createElement('li');
  li.className = side;
  const who = document.createElement('span');
  who.className = 'who';
  who.textContent = side === 'sysop' ? 'You' : side === 'caller' ? (doors.get(attached) || {}).caller || 'Caller' : 'Door';
  const said = document.createElement('span');
  li.append(who, said);
  const l = { side, text: '', li, said };
  setText(l, text);
  lines.push(l);
  const box = $('lines');
  box.appendChild(li);
  box.scrollTop = box.scrollHeight;
  return l;
}

function setText(l, text) {
  l.text = text; l.said.textContent = text;
  if (l.side !== 'sysop') { clearTimeout(l.quiet); l.quiet = setTimeout(() => announce(l.li.firstChild.textContent + ': ' + l.text), 1000); }
}

// A row that changed: typing goes on in its line; a row that holds a line
// shown already has scrolled; anything else is a new line.
function chatRow(r) {
  const s = rowSpeech(r), had = rowLine[r];
  if (!s) {
    if (had && had === lines[lines.length - 1] && had.text.length <= 1) { had.li.remove(); lines.pop(); }
    rowLine[r] = null;
    return;
  }
  if (had && had.side === s.side && (s.text.startsWith(had.text) || had.text.startsWith(s.text))) {
    if (had.text !== s.text) setText(had, s.text);
    return;
  }
  const seen = lines.slice(-30).reverse().find((l) => l.side === s.side && l.text === s.text);
  rowLine[r] = seen || lineSaid(s.side, s.text);
}

function inChat() {
  const d = doors.get(attached);
  return attached !== '' && !!d && d.state === 'chat' && $('shell').hidden;
}
function narrow() { return window.innerWidth < 700 && window.innerHeight >= window.innerWidth; }

// A phone held upright shows a chat as its lines; the screen is one tap away.
function chatMode() {
  const chat = inChat();
  show('view', chat && narrow());
  const lineView = chat && narrow() && !screenWanted;
  document.body.classList.toggle('chatview', lineView);
  show('chat', lineView); show('say', lineView);
  $('view').textContent = screenWanted ? 'Chat' : 'Screen';
  $('view').setAttribute('aria-pressed', String(screenWanted));
  if (!chat) screenWanted = false;
  if (attached !== '') fit();
}
$('view').onclick = () => { screenWanted = !screenWanted; chatMode(); };

// The chat box sends what a terminal console's keys would: the text, then Enter.
$('say').onsubmit = (e) => {
  e.preventDefault();
  const t = $('say-text').value;
  $('say-text').value = '';
  if (t) send('text ' + t);
  key(KEYS.Enter);
  $('say-text').focus();
};

function frame(b) {
  if (b[0] === 7) {  // the shell's bytes, without their terminal controls
    const text = new TextDecoder().decode(b.subarray(1)).replace(/\x1b\[[0-9;?]*[A-Za-z]|\x1b[^[]|\r/g, '');
    const s = $('shell');
    s.textContent = (s.textContent + text).slice(-20000);
    s.scrollTop = s.scrollHeight;
    return;
  }
  if (b[0] !== 3 || b.length < 4) return;
  const dirty = new Set([cursor.row]);
  cursor = { on: b[1] === 1, row: b[2], col: b[3] };
  dirty.add(cursor.row);
  let pos = 0, attr = 7, i = 4;
  while (i < b.length) {
    const op = b[i++], kind = op >> 6;
    if (kind === 3) { attr = b[i++]; continue; }
    let count = (op & 63) + 1;
    if ((op & 63) === 63) {
      count = 0;
      for (let shift = 0; ; shift += 7) { const x = b[i++]; count |= (x & 127) << shift; if (!(x & 128)) break; }
    }
    if (count > ROWS * COLS - pos) return;
    if (kind === 2) { pos += count; continue; }
    const fill = kind === 1 ? b[i++] : 0;
    for (let k = 0; k < count; k++, pos++) {
      cells[2 * pos] = kind === 1 ? fill : b[i++];
      cells[2 * pos + 1] = attr;
      dirty.add(Math.floor(pos / COLS));
    }
  }
  drawScreen(dirty);
  // The rows the caller sees; the status bar below them is not the chat.
  if (inChat()) for (const r of (dirty || [])) if (r < CALLER_ROWS) chatRow(r);
}

function drawRow(r, div) {
  div.textContent = '';
  let c = 0;
  while (c < COLS) {
    const at = cells[2 * (r * COLS + c) + 1];
    const isCur = cursor.on && cursor.row === r && cursor.col === c;
    let end = c + 1;
    if (!isCur) {
      while (end < COLS && cells[2 * (r * COLS + end) + 1] === at &&
             !(cursor.on && cursor.row === r && cursor.col === end)) end++;
    }
    let text = '';
    for (let k = c; k < end; k++) text += GLYPH[cells[2 * (r * COLS + k)]];
    const span = document.createElement('span');
    span.className = 'f' + (at & 15) + ' b' + ((at >> 4) & 7) + (at & 128 ? ' bl' : '') + (isCur ? ' cur' : '');
    span.textContent = text;
    div.appendChild(span);
    c = end;
  }
}

function drawScreen(dirty) {
  const pre = $('screen');
  if (pre.children.length !== ROWS) {
    pre.textContent = '';
    for (let r = 0; r < ROWS; r++) pre.appendChild(document.createElement('div'));
    dirty = null;
  }
  for (let r = 0; r < ROWS; r++) if (!dirty || dirty.has(r)) drawRow(r, pre.children[r]);
}

// All 80 columns across the window, however narrow; on a wide or a
// landscape window no taller than leaves the keys in view.
function fit() {
  const pre = $('screen');
  const probe = document.createElement('span');
  probe.textContent = 'M'.repeat(COLS);
  probe.style.fontSize = '20px';
  probe.style.position = 'absolute';
  probe.style.visibility = 'hidden';
  pre.appendChild(probe);
  const w = probe.getBoundingClientRect().width || COLS * 12;
  pre.removeChild(probe);
  let size = Math.min(20 * (document.documentElement.clientWidth - 4) / w, 24);
  if (window.innerWidth > window.innerHeight) {
    const keys = $('keys').getBoundingClientRect().height + $('type').getBoundingClientRect().height;
    const above = pre.getBoundingClientRect().top + window.scrollY;
    const room = (window.innerHeight - above - keys - 12) / (ROWS * 1.15);
    if (room >= 6) size = Math.min(size, room);
  }
  pre.style.fontSize = size.toFixed(2) + 'px';
}
window.addEventListener('resize', () => { if (attached !== '') chatMode(); });

// ---------------------------------------------------------------- the sysop's keys

function key(k) { send('key ' + k.toString(16).padStart(4, '0')); }

$('keys').onclick = (e) => {
  const b = e.target.closest('button');
  if (!b || !b.dataset.key) return;
  const k = parseInt(b.dataset.key, 16);
  if (k === KEYS.F9) { endDoor(); return; }
  key(k);
};

// F9 ends the caller's session: asked first.
function endDoor() {
  const d = doors.get(attached);
  $('confirm-text').textContent = 'End the door for ' + (d && d.caller ? d.caller : 'the caller') + '?';
  const dlg = $('confirm');
  dlg.showModal();
  $('confirm-no').focus();
}
$('confirm-yes').onclick = () => { $('confirm').close(); key(KEYS.F9); };
$('confirm-no').onclick = () => $('confirm').close();
$('detach').onclick = () => { send('detach'); wantNode = ''; };
$('type').addEventListener('input', (e) => { const t = e.target.value; e.target.value = ''; sendText(t); });
$('type').addEventListener('keydown', (e) => {
  if (!$('shell').hidden) {
    const data = e.key === 'Enter' ? '\r' : e.key === 'Backspace' && !e.target.value ? '\x7f' : '';
    if (data) { e.preventDefault(); send('data ' + data); }
    return;
  }
  if (e.key === 'F9') { e.preventDefault(); endDoor(); return; }
  // Keys that edit nothing in an empty box go to the door.
  if (KEYS[e.key] && !(e.target.value && /^(Home|End|Arrow|Backspace|Delete)/.test(e.key))) {
    e.preventDefault(); key(KEYS[e.key]);
  }
});

function sendText(t) {
  if ($('shell').hidden) { if (t) send('text ' + t); } else if (t) send('data ' + t);
}

document.addEventListener('keydown', (e) => {
  if (attached === '' || e.target.tagName === 'INPUT') return;
  if (!$('shell').hidden) {
    const data = e.key === 'Enter' ? '\r' : e.key === 'Backspace' ? '\x7f' : e.key.length === 1 ? e.key : '';
    if (data) { e.preventDefault(); send('data ' + data); }
    return;
  }
  if (e.target.tagName === 'BUTTON' && (e.key === 'Enter' || e.key === ' ')) return;  // the button's own
  if ($('confirm').open) return;
  if (e.key === 'F9') { e.preventDefault(); endDoor(); return; }
  if (e.altKey && /^[a-z]$/i.test(e.key)) {
    e.preventDefault(); key(LETTER_SCAN[e.key.toLowerCase().charCodeAt(0) - 97] << 8); return;
  }
  if (KEYS[e.key]) { e.preventDefault(); key(KEYS[e.key]); return; }
  if (e.key.length === 1 && !e.ctrlKey && !e.metaKey) { e.preventDefault(); sendText(e.key); }
});
// After the key has gone to the door: waking the sound costs the echo nothing.
document.addEventListener('keydown', unlockAudio);

$('signin-go').onclick = async () => {
  unlockAudio();
  if (await signIn($('token').value.trim())) { $('token').value = ''; connect(); }
};
$('token').addEventListener('keydown', (e) => { if (e.key === 'Enter') $('signin-go').click(); });
$('logout').onclick = async () => {
  try { await fetch('/logout', authorized({ method: 'POST' })); } catch (e) {}
  keep('');
  clearTimeout(retryTimer);
  if (ws) { ws.onclose = null; ws.close(); ws = null; wsOpen = false; }
  alarm(0);
  askToken('Signed out.');
};

// Kept on the home screen: the page's own files are cached, nothing else.
if ('serviceWorker' in navigator && window.isSecureContext) {
  navigator.serviceWorker.register('/sw.js').catch(() => { /* the page works without it */ });
}

soundBar();
start();
})();
