// The score view's engraving helper. One process serves one application:
// each line on stdin is one JSON request, each line on stdout its one JSON
// answer, in order. Requests:
//
//   {"id": 1, "op": "load", "xml": "<score-partwise…>", "options": {…}}
//     → {"id": 1, "ok": true, "measures": 232, "labels": ["1", …], "parts": [{"name", "staves"}]}
//   {"id": 2, "op": "render", "from": 1, "to": 32}
//     → {"id": 2, "ok": true, "from": 1, "to": 32, "svg": "<svg…>", "width", "height",
//        "measures": [{"n": 1, "id": "…", "box": [x, y, w, h], "content": [x, y, w, h]}],
//        "staffLines": [y, …]}
//   {"id": 3, "op": "stats"} → {"id": 3, "ok": true, "rss": bytes, "verovio": "6.3.0"}
//
// Failures answer {"id", "ok": false, "error": "…"}. Measures are numbered by
// position (1, 2, … in the first part, pickups included), whatever the score
// prints; "labels" holds the printed numbers. Geometry is in pixels of the
// rendered SVG at the requested zoom: "box" is the measure's nominal box (the
// union of its staves' lines), "content" also covers every drawn element in
// it (slurs, ties and hairpins reaching past the box). "staffLines" are the
// staff lines' centre heights, rounded to half pixels, without repeats.
//
// Options (every request starts from the engraver's defaults, since its
// options otherwise persist from call to call):
//   layout: "system" (one horizontal system, no title, composer, part names
//           or measure numbers) or "page" (pages of pageWidth pixels)
//   zoom (0.72), color ("#e6e9ec"), partNames (false), spacing ("compact" or "tight"),
//   pageWidth (pixels, page layout only)
import readline from 'node:readline';

let createModule, VerovioToolkit, enableLog, LOG_OFF;
try {
  createModule = (await import('verovio/wasm')).default;
  ({ VerovioToolkit, enableLog, LOG_OFF } = await import('verovio/esm'));
} catch (e) {
  process.stderr.write(`engraver: the verovio package is not installed beside ${import.meta.url} ` +
                       `(run scripts/install-deps): ${e.message}\n`);
  process.exit(3);
}

const VerovioModule = await createModule();
enableLog(LOG_OFF, VerovioModule);
const toolkit = new VerovioToolkit(VerovioModule);

let loaded = null;  // { options, measures } of the score in the toolkit

// The engraver's code runs slowly until the JavaScript engine has compiled it
// fully; one small score engraved at start-up (before any request is read)
// makes the first real request several times faster.
function warmUp() {
  const notes = ['C', 'E', 'G', 'B', 'D', 'F', 'A', 'C'];
  const measure = (k) => `<measure number="${k}">` +
    (k === 1 ? '<attributes><divisions>2</divisions><key><fifths>1</fifths></key>' +
               '<time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>G</sign><line>2</line></clef></attributes>' : '') +
    notes.map((step, i) => `<note>${i % 3 === 1 ? '<chord/>' : ''}<pitch><step>${step}</step><alter>${i % 4 === 0 ? 1 : 0}</alter>` +
      `<octave>${4 + (i % 2)}</octave></pitch><duration>1</duration><type>eighth</type>` +
      `${i === 0 ? '<notations><slur type="start"/></notations>' : ''}</note>`).join('') +
    '<note><rest/><duration>2</duration><type>quarter</type></note></measure>';
  const part = (id) => `<part id="${id}">${[1, 2, 3, 4].map(measure).join('')}</part>`;
  const xml = '<?xml version="1.0" encoding="UTF-8"?><score-partwise version="4.0"><part-list>' +
    '<score-part id="P1"><part-name>A</part-name></score-part><score-part id="P2"><part-name>B</part-name></score-part>' +
    `</part-list>${part('P1')}${part('P2')}</score-partwise>`;
  try {
    load({ xml, options: {} });
    render({ from: 1, to: 2 });
    render({ from: 3, to: 4 });
  } catch {
    // a warm-up that fails only costs speed
  }
  loaded = null;
}

// ---- the MusicXML before loading ----

// Every <measure> start tag of a part, not <measure-style> and friends.
const MEASURE_TAG = /<measure(?=[\s>\/])([^>]*)>/g;

function prepareXml(xml, options) {
  // A multi-measure rest would merge its bars into one column.
  xml = xml.replace(/<multiple-rest\b[^>]*\/>|<multiple-rest\b[^>]*>[^<]*<\/multiple-rest>/g, '');
  if (!options.partNames) {
    xml = xml.replace(/<part-name-display\b[\s\S]*?<\/part-name-display>|<part-abbreviation-display\b[\s\S]*?<\/part-abbreviation-display>/g, '');
    xml = xml.replace(/<(part-name|part-abbreviation)(\s[^>]*?)?(\/?)>/g, (m, name, attrs, close) => {
      const rest = (attrs || '').replace(/\sprint-object\s*=\s*("[^"]*"|'[^']*')/, '');
      return `<${name}${rest} print-object="no"${close}>`;
    });
  }
  // Number the measures of each part by position, so that a range selects the
  // same bars in every part and movements that restart their numbering stay apart.
  const labels = [];
  let firstPart = true;
  xml = xml.replace(/<part(?=[\s>])[^>]*>[\s\S]*?<\/part>/g, (part) => {
    let k = 0;
    const out = part.replace(MEASURE_TAG, (m, attrs) => {
      ++k;
      const printed = /\snumber\s*=\s*"([^"]*)"/.exec(attrs);
      if (firstPart) labels.push(printed ? printed[1] : String(k));
      const rest = attrs.replace(/\snumber\s*=\s*("[^"]*"|'[^']*')/, '');
      return `<measure number="${k}"${rest}>`;
    });
    firstPart = false;
    return out;
  });
  return { xml, labels };
}

function partsOf(xml) {
  const names = new Map();
  for (const m of xml.matchAll(/<score-part\b[^>]*\bid\s*=\s*"([^"]*)"[^>]*>([\s\S]*?)<\/score-part>/g)) {
    const name = /<part-name\b[^>]*>([\s\S]*?)<\/part-name>/.exec(m[2]);
    names.set(m[1], name ? decodeEntities(name[1].trim()) : '');
  }
  const parts = [];
  for (const m of xml.matchAll(/<part\b[^>]*\bid\s*=\s*"([^"]*)"[^>]*>([\s\S]*?)<\/part>/g)) {
    const staves = /<staves>\s*(\d+)\s*<\/staves>/.exec(m[2]);
    parts.push({ name: names.get(m[1]) ?? '', staves: staves ? Math.max(1, Number(staves[1])) : 1 });
  }
  return parts;
}

function decodeEntities(s) {
  return s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
          .replace(/&apos;/g, "'").replace(/&amp;/g, '&');
}

// ---- options ----

const SPACING = {
  compact: { spacingLinear: 0.2, spacingNonLinear: 0.55, spacingStaff: 8, spacingSystem: 6 },
  tight: { spacingLinear: 0.15, spacingNonLinear: 0.5, spacingStaff: 6, spacingSystem: 4 },
};

function normalOptions(o = {}) {
  const zoom = Number.isFinite(o.zoom) && o.zoom > 0 ? Math.min(4, Math.max(0.05, o.zoom)) : 0.72;
  return {
    layout: o.layout === 'page' ? 'page' : 'system',
    zoom,
    color: /^#[0-9a-fA-F]{3,8}$/.test(o.color ?? '') ? o.color : '#e6e9ec',
    partNames: !!o.partNames,
    spacing: SPACING[o.spacing] ? o.spacing : 'compact',
    pageWidth: Number.isFinite(o.pageWidth) && o.pageWidth > 0 ? o.pageWidth : 1000,
  };
}

function applyOptions(o) {
  toolkit.resetOptions();
  const scale = Math.round(o.zoom * 100);
  const common = {
    scale,
    svgViewBox: true,
    svgBoundingBoxes: true,  // read into "content" and removed from the answer's SVG
    svgAdditionalAttribute: ['measure@n'],
    footer: 'none',
    ...SPACING[o.spacing],
  };
  if (o.layout === 'system') {
    toolkit.setOptions({ ...common, breaks: 'none', adjustPageWidth: true, adjustPageHeight: true,
                         header: 'none' });
  } else {
    // The page width is in the engraver's units before scaling.
    // No title block: the view's header names the score, and the credits'
    // centred lines would not survive the trip to the widget's renderer.
    toolkit.setOptions({ ...common, breaks: 'auto', adjustPageHeight: true, header: 'none',
                         pageWidth: Math.max(100, Math.round(o.pageWidth * 100 / scale)) });
  }
}

// ---- the SVG after rendering ----

const num = (s) => Number.parseFloat(s);
const attr = (tag, name) => {
  const m = new RegExp(`\\s${name}\\s*=\\s*"([^"]*)"`).exec(tag);
  return m ? m[1] : null;
};

function union(a, b) {
  if (!a) return b;
  if (!b) return a;
  const x0 = Math.min(a[0], b[0]), y0 = Math.min(a[1], b[1]);
  const x1 = Math.max(a[0] + a[2], b[0] + b[2]), y1 = Math.max(a[1] + a[3], b[1] + b[3]);
  return [x0, y0, x1 - x0, y1 - y0];
}

// Reads the measure geometry, drops the bounding boxes and measure numbers,
// and colours the music.
function analyse(svg, o) {
  const TAG = /<(\/?)([a-zA-Z][\w:.-]*)((?:"[^"]*"|'[^']*'|[^'">])*?)(\/?)>/g;
  const stack = [];
  const cuts = [];
  let outer = null, inner = null, margin = [0, 0];
  const measures = [];
  let measure = null;
  const staffYs = new Set();
  let m;
  while ((m = TAG.exec(svg))) {
    const [whole, closing, name, attrs, selfClosing] = m;
    if (closing) {
      const open = stack.pop();
      if (!open) continue;
      if (open.cut && !stack.some((s) => s.cut)) cuts.push([open.at, m.index + whole.length]);
      if (open.measure) measure = null;
      continue;
    }
    const cls = attr(attrs, 'class') ?? '';
    const entry = { name, cls, at: m.index };
    if (name === 'svg') {
      const vb = (attr(attrs, 'viewBox') ?? '').split(/[\s,]+/).map(num);
      if (!outer) outer = vb;
      else if (cls.includes('definition-scale')) inner = vb;
    } else if (name === 'g' && cls.includes('page-margin')) {
      const t = /translate\(\s*([-\d.]+)[\s,]+([-\d.]+)/.exec(attr(attrs, 'transform') ?? '');
      if (t) margin = [num(t[1]), num(t[2])];
    } else if (name === 'g' && /(^|\s)measure(\s|$)/.test(cls) && !cls.includes('bounding-box')) {
      measure = { n: Number(attr(attrs, 'data-n')), id: attr(attrs, 'id'), box: null, content: null };
      measures.push(measure);
      entry.measure = true;
    } else if (name === 'g' && (cls.includes('bounding-box') || /(^|\s)mNum(\s|$)/.test(cls))) {
      entry.cut = true;
    } else if (name === 'rect' && measure && stack.some((s) => s.cut && s.cls.includes('bounding-box'))) {
      const r = [num(attr(attrs, 'x')), num(attr(attrs, 'y')), num(attr(attrs, 'width')), num(attr(attrs, 'height'))];
      if (r.every(Number.isFinite) && r[2] > 0 && r[3] > 0) measure.content = union(measure.content, r);
    } else if (name === 'path' && measure && stack.length && /(^|\s)staff(\s|$)/.test(stack[stack.length - 1].cls)) {
      const d = /^M\s*([-\d.]+)\s+([-\d.]+)\s*L\s*([-\d.]+)\s+([-\d.]+)\s*$/.exec(attr(attrs, 'd') ?? '');
      if (d && num(d[2]) === num(d[4])) {
        const x0 = Math.min(num(d[1]), num(d[3])), x1 = Math.max(num(d[1]), num(d[3])), y = num(d[2]);
        measure.box = union(measure.box, [x0, y, x1 - x0, 0]);
        staffYs.add(y);
      }
    }
    if (!selfClosing) {
      stack.push(entry);
    } else if (entry.cut && !stack.some((s) => s.cut)) {
      cuts.push([m.index, m.index + whole.length]);
    }
  }
  if (!outer || !inner || !(inner[2] > 0)) throw new Error('The engraver drew no score');
  const k = outer[2] / inner[2];
  const px = (r) => r && [(r[0] + margin[0]) * k, (r[1] + margin[1]) * k, r[2] * k, r[3] * k];
  const half = (v) => Math.round(v * 2) / 2;

  let out = '';
  let from = 0;
  for (const [a, b] of cuts) {
    out += svg.slice(from, a);
    from = b;
  }
  out += svg.slice(from);
  out = out.replace(/(<svg[^>]*class="definition-scale"[^>]*?)\scolor="[^"]*"/, `$1 color="${o.color}" fill="${o.color}"`)
           .replace(/stroke:currentColor/g, `stroke:${o.color}`);
  return {
    svg: out,
    width: outer[2],
    height: outer[3],
    measures: measures.map((ms) => {
      const box = px(ms.box);
      return { n: ms.n, id: ms.id, box, content: px(union(ms.box, ms.content)) };
    }).filter((ms) => ms.box),
    staffLines: [...new Set([...staffYs].map((y) => half((y + margin[1]) * k)))].sort((a, b) => a - b),
  };
}

// ---- requests ----

function load(req) {
  const options = normalOptions(req.options);
  if (typeof req.xml !== 'string' || !req.xml.trim()) throw new Error('No score text to engrave');
  const { xml, labels } = prepareXml(req.xml, options);
  applyOptions(options);
  loaded = null;
  if (!toolkit.loadData(xml)) throw new Error('The engraver could not read this score');
  loaded = { options, measures: labels.length };
  return { measures: labels.length, labels, parts: partsOf(req.xml) };
}

function render(req) {
  if (!loaded) throw new Error('No score is loaded');
  const from = Math.max(1, Math.floor(req.from ?? 1));
  const to = Math.min(loaded.measures, Math.floor(req.to ?? loaded.measures));
  if (to < from) throw new Error(`No measures between ${req.from} and ${req.to}`);
  applyOptions(loaded.options);
  const whole = from === 1 && to === loaded.measures;
  toolkit.select(whole ? {} : { measureRange: `${from}-${to}` });
  toolkit.redoLayout();
  const pages = toolkit.getPageCount();
  if (pages < 1) throw new Error('The engraver drew no page');
  if (loaded.options.layout === 'system') return { from, to, ...analyse(toolkit.renderToSVG(1), loaded.options) };
  const rendered = [];
  for (let p = 1; p <= pages; ++p) rendered.push(analyse(toolkit.renderToSVG(p), loaded.options));
  return { from, to, pages: rendered };
}

function stats() {
  return { rss: process.memoryUsage().rss, verovio: toolkit.getVersion() };
}

const OPS = { load, render, stats };

warmUp();

const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
for await (const line of input) {
  if (!line.trim()) continue;
  let req;
  try {
    req = JSON.parse(line);
  } catch {
    process.stdout.write(JSON.stringify({ id: null, ok: false, error: 'The request is not JSON' }) + '\n');
    continue;
  }
  let answer;
  try {
    const op = OPS[req.op];
    if (!op) throw new Error(`Unknown request "${req.op}"`);
    answer = { id: req.id ?? null, ok: true, ...op(req) };
  } catch (e) {
    answer = { id: req.id ?? null, ok: false, error: String(e?.message ?? e) };
  }
  process.stdout.write(JSON.stringify(answer) + '\n');
}
