// node_pipeline.js: the recorder's job in a champion select written plainly
// in Node.js, as a reference for the end-to-end bench (never a part of the
// program or of its build). The client's event socket through the ws
// package, the one subscription the recorder makes; each champion-select
// session message (picked by its uri before it is parsed, as the recorder
// pre-filters) is parsed with JSON.parse, trimmed to the members a draft
// state keeps and posted as a draft_state event over https with one kept
// connection, verified against the CA in SSL_CERT_FILE; one post at a time.
//
//   CORVANE_USER=NAME CORVANE_PASSWORD=SECRET [SSL_CERT_FILE=CA.pem] \
//     NODE_PATH=DIR node node_pipeline.js LOCKFILE SERVICE_URL
//
// Runs until the client closes the socket and the last post is answered,
// then prints "messages N", "sessions N", "posts N", "accepted N",
// "wall_ms N" and "cpu_ms N". Exit code 0 then, 1 when connecting or
// signing in fails, 2 for a bad command line.
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const WebSocket = require('ws');

const SESSION_URI = '/lol-champ-select/v1/session';
const DRAFT = 'f1005eed0000002';
const TIMER_KEYS = ['phase', 'adjustedTimeLeftInPhase', 'totalTimeInPhase',
  'internalNowInEpochMs', 'isInfinite'];
const MEMBER_KEYS = ['cellId', 'championId', 'championPickIntent', 'assignedPosition', 'puuid',
  'gameName', 'tagLine'];
const ACTION_KEYS = ['id', 'actorCellId', 'championId', 'type', 'completed', 'isInProgress'];

const [lockfile, serviceUrl] = process.argv.slice(2);
const user = process.env.CORVANE_USER;
const password = process.env.CORVANE_PASSWORD;
if (!lockfile || !serviceUrl || !user || !password) {
  console.error('usage: CORVANE_USER=NAME CORVANE_PASSWORD=SECRET node node_pipeline.js ' +
    'LOCKFILE SERVICE_URL');
  process.exit(2);
}

const service = new URL(serviceUrl);
const secure = service.protocol === 'https:';
const transport = secure ? https : http;
const agentOptions = { keepAlive: true, maxSockets: 1 };
if (secure && process.env.SSL_CERT_FILE) agentOptions.ca = fs.readFileSync(process.env.SSL_CERT_FILE);
const agent = new transport.Agent(agentOptions);

function pick(obj, keys) {
  const out = {};
  for (const k of keys) if (obj && k in obj) out[k] = obj[k];
  return out;
}

function trim(s) {
  const state = {};
  if ('localPlayerCellId' in s) state.localPlayerCellId = s.localPlayerCellId;
  if (s.timer) state.timer = pick(s.timer, TIMER_KEYS);
  if ('benchChampionIds' in s) state.benchChampionIds = s.benchChampionIds;
  state.myTeam = (s.myTeam || []).map((m) => pick(m, MEMBER_KEYS));
  state.theirTeam = (s.theirTeam || []).map((m) => pick(m, MEMBER_KEYS));
  state.actions = (s.actions || []).map((group) => group.map((a) => pick(a, ACTION_KEYS)));
  if (s.benchChampions) {
    state.benchChampions = s.benchChampions.map((b) => pick(b, ['championId', 'isPriority']));
  }
  if (s.bans && 'numBans' in s.bans) state.bans = { numBans: s.bans.numBans };
  return state;
}

// One POST of a JSON body; resolves with the status and the parsed answer.
function post(path, body, token) {
  return new Promise((resolve) => {
    const text = JSON.stringify(body);
    const headers = { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) };
    if (token) headers.Authorization = token;
    const req = transport.request(new URL(path, service), { method: 'POST', agent, headers }, (res) => {
      let answer = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { answer += chunk; });
      res.on('end', () => {
        let parsed = null;
        try { parsed = JSON.parse(answer); } catch (e) { parsed = null; }
        resolve({ status: res.statusCode, body: parsed });
      });
    });
    req.on('error', (e) => resolve({ status: 0, body: null, error: e }));
    req.end(text);
  });
}

async function main() {
  const [, , port, clientPassword] = fs.readFileSync(lockfile, 'utf8').trim().split(':');
  const login = await post('/api/collections/recorders/auth-with-password',
    { identity: user, password });
  if (login.status !== 200 || !login.body || !login.body.token) {
    console.error(`node_pipeline: the login failed (status ${login.status})`);
    process.exit(1);
  }
  const token = login.body.token;

  const stats = { messages: 0, sessions: 0, posts: 0, accepted: 0 };
  const t0 = process.hrtime.bigint();
  const cpu0 = process.cpuUsage();
  let seq = 0;
  let queue = Promise.resolve();
  const ws = new WebSocket(`wss://127.0.0.1:${port}/`, 'wamp', {
    headers: { Authorization: 'Basic ' + Buffer.from(`riot:${clientPassword}`).toString('base64') },
    rejectUnauthorized: false,
  });
  ws.on('open', () => ws.send('[5,"OnJsonApiEvent"]'));
  ws.on('message', (data) => {
    stats.messages++;
    if (!data.includes(SESSION_URI)) return;
    const [, , event] = JSON.parse(data);
    if (event.uri !== SESSION_URI || !event.data || typeof event.data !== 'object') return;
    stats.sessions++;
    if (event.eventType === 'Create') seq = 0;
    const record = {
      type: 'draft_state', draft: DRAFT, seq: ++seq, client_ts: Date.now(),
      state: trim(event.data),
    };
    const body = { v: 1, recorder_session: 'node-pipeline', events: [record] };
    stats.posts++;
    queue = queue.then(() => post('/api/corvane/lcu/events', body, token)).then((r) => {
      if (r.status === 200 && r.body && r.body.accepted === 1) stats.accepted++;
    });
  });
  ws.on('error', (e) => {
    console.error(`node_pipeline: ${e.message}`);
    process.exit(1);
  });
  ws.on('close', async () => {
    await queue;
    const cpu = process.cpuUsage(cpu0);
    const wallMs = Number(process.hrtime.bigint() - t0) / 1e6;
    process.stdout.write(`messages ${stats.messages}\nsessions ${stats.sessions}\n` +
      `posts ${stats.posts}\naccepted ${stats.accepted}\nwall_ms ${wallMs.toFixed(0)}\n` +
      `cpu_ms ${((cpu.user + cpu.system) / 1000).toFixed(1)}\n`);
    agent.destroy();
    process.exit(0);
  });
}

main();
