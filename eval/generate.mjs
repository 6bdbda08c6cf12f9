// Writes the labelled corpus of the pattern pack's evaluation as JSON lines:
// positives of every kind in realistic sentences and tool-call arguments, in
// seven locales, and hard negatives that look like PII and are not.
//
//   node eval/generate.mjs OUT.jsonl [--per-kind N] [--negatives N] [--seed S]
//
// Each line is {"id", "locale", "kind", "format", "value", "payload"}: kind is
// the pack kind of the one planted value (null for a hard negative, whose
// "format" names what it is), and payload is the JSON value sent through
// quorvel_encode. The same seed gives the same file.
import { writeFileSync } from 'node:fs';
import {
  fakerDE, fakerEN_GB, fakerEN_US, fakerES, fakerFR, fakerIT, fakerNL,
} from '@faker-js/faker';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const out = args.find((a, i) => !a.startsWith('--') && (i === 0 || !args[i - 1].startsWith('--')));
if (!out) {
  console.error('usage: node eval/generate.mjs OUT.jsonl [--per-kind N] [--negatives N] [--seed S]');
  process.exit(2);
}
const PER_KIND = option('per-kind', 60); // positives per kind and locale
const NEGATIVES = option('negatives', 600); // hard negatives per locale
const SEED = option('seed', 20261213);

const LOCALES = {
  en_US: { f: fakerEN_US, lang: 'en', country: 'US' },
  en_GB: { f: fakerEN_GB, lang: 'en', country: 'GB' },
  de: { f: fakerDE, lang: 'de', country: 'DE' },
  fr: { f: fakerFR, lang: 'fr', country: 'FR' },
  es: { f: fakerES, lang: 'es', country: 'ES' },
  it: { f: fakerIT, lang: 'it', country: 'IT' },
  nl: { f: fakerNL, lang: 'nl', country: 'NL' },
};

// ---------------------------------------------------------------- small pieces

let f; // the faker of the locale being written
const pick = (xs) => f.helpers.arrayElement(xs);
const digits = (n) => f.string.numeric({ length: n, allowLeadingZeros: true });
const nz = (n) => f.string.numeric({ length: n, allowLeadingZeros: false });
const int = (min, max) => f.number.int({ min, max });
const chance = (p) => f.datatype.boolean({ probability: p });

function luhnComplete(body) {
  let sum = 0;
  for (let i = 0; i < body.length; i++) {
    let d = Number(body[body.length - 1 - i]);
    if (i % 2 === 0) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return body + String((10 - (sum % 10)) % 10);
}

function group(text, sizes, sep) {
  const parts = [];
  let at = 0;
  for (const n of sizes) {
    parts.push(text.slice(at, at + n));
    at += n;
  }
  return parts.filter((p) => p).join(sep);
}

const b64url = (n) => f.string.fromCharacters('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_', n);
const b64 = (n) => f.string.fromCharacters('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/', n);
const alnum = (n) => f.string.alphanumeric({ length: n, casing: 'mixed' });
const encodeJson = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');

// ------------------------------------------------------- positive values
// Each generator returns [format, value] in a format the pack claims.

const phoneByCountry = {
  US: [
    ['us-paren', () => `(${int(2, 9)}${digits(2)}) ${digits(3)}-${digits(4)}`],
    ['us-dash', () => `${int(2, 9)}${digits(2)}-${digits(3)}-${digits(4)}`],
    ['us-dot', () => `${int(2, 9)}${digits(2)}.${digits(3)}.${digits(4)}`],
    ['us-space', () => `${int(2, 9)}${digits(2)} ${digits(3)} ${digits(4)}`],
    ['us-tollfree', () => `1-${pick(['800', '888', '877', '866'])}-${digits(3)}-${digits(4)}`],
    ['us-intl', () => `+1 ${int(2, 9)}${digits(2)}-${digits(3)}-${digits(4)}`],
    ['us-intl-paren', () => `+1 (${int(2, 9)}${digits(2)}) ${digits(3)}-${digits(4)}`],
  ],
  GB: [
    ['gb-london', () => `020 ${int(3, 8)}${digits(3)} ${digits(4)}`],
    ['gb-4-3-4', () => `01${int(1, 9)}1 ${digits(3)} ${digits(4)}`],
    ['gb-5-6', () => `01${digits(3)} ${digits(6)}`],
    ['gb-mobile', () => `07${int(4, 9)}${digits(2)} ${digits(6)}`],
    ['gb-paren', () => `(020) ${int(3, 8)}${digits(3)} ${digits(4)}`],
    ['gb-unbroken', () => `07${int(4, 9)}${digits(8)}`],
    ['gb-intl', () => `+44 20 ${int(3, 8)}${digits(3)} ${digits(4)}`],
    ['gb-intl-trunk', () => `+44 (0)20 ${int(3, 8)}${digits(3)} ${digits(4)}`],
    ['gb-intl-mobile', () => `+44 7${int(4, 9)}${digits(2)} ${digits(6)}`],
  ],
  DE: [
    ['de-space', () => `0${pick(['30', '40', '89', '69', '221', '211', '711', '341'])} ${nz(int(6, 8))}`],
    ['de-slash', () => `0${pick(['30', '40', '89', '221', '6221'])}/${nz(int(5, 8))}`],
    ['de-mobile', () => `01${pick(['51', '52', '57', '60', '62', '70', '71', '76'])} ${nz(7)}`],
    ['de-mobile-dash', () => `01${pick(['51', '60', '71', '76'])}-${nz(7)}`],
    ['de-ext', () => `0${pick(['89', '30', '621'])} ${nz(4)}-${digits(int(2, 4))}`],
    ['de-paren', () => `(0${pick(['221', '30', '89'])}) ${nz(int(6, 7))}`],
    ['de-unbroken', () => `01${pick(['51', '60', '71'])}${nz(8)}`],
    ['de-intl', () => `+49 ${pick(['30', '89', '40', '221'])} ${nz(int(7, 8))}`],
    ['de-intl-trunk', () => `+49 (0)${pick(['30', '89', '40'])} ${nz(7)}`],
    ['de-intl-mobile', () => `+49 1${pick(['51', '60', '71', '76'])} ${nz(7)}`],
  ],
  FR: [
    ['fr-space', () => `0${int(1, 9)} ${digits(2)} ${digits(2)} ${digits(2)} ${digits(2)}`],
    ['fr-dot', () => `0${int(1, 9)}.${digits(2)}.${digits(2)}.${digits(2)}.${digits(2)}`],
    ['fr-dash', () => `0${int(1, 9)}-${digits(2)}-${digits(2)}-${digits(2)}-${digits(2)}`],
    ['fr-unbroken', () => `0${pick([6, 7])}${digits(8)}`],
    ['fr-intl', () => `+33 ${int(1, 9)} ${digits(2)} ${digits(2)} ${digits(2)} ${digits(2)}`],
    ['fr-intl-unbroken', () => `+33${pick([6, 7])}${digits(8)}`],
    ['fr-intl-trunk', () => `+33 (0)${int(1, 9)} ${digits(2)} ${digits(2)} ${digits(2)} ${digits(2)}`],
  ],
  ES: [
    ['es-3-2-2-2', () => `${pick([6, 7])}${digits(2)} ${digits(2)} ${digits(2)} ${digits(2)}`],
    ['es-3-3-3', () => `${pick([6, 9])}${digits(2)} ${digits(3)} ${digits(3)}`],
    ['es-2-3-2-2', () => `9${int(1, 8)} ${digits(3)} ${digits(2)} ${digits(2)}`],
    ['es-intl', () => `+34 ${pick([6, 7])}${digits(2)} ${digits(2)} ${digits(2)} ${digits(2)}`],
    ['es-intl-3-3-3', () => `+34 9${digits(2)} ${digits(3)} ${digits(3)}`],
    ['es-intl-unbroken', () => `+34${pick([6, 7, 9])}${digits(8)}`],
  ],
  IT: [
    ['it-rome', () => `06 ${nz(4)} ${digits(4)}`],
    ['it-milan', () => `02 ${nz(8)}`],
    ['it-3-3-4', () => `0${pick(['11', '51', '55', '81'])} ${nz(3)} ${digits(4)}`],
    ['it-4-6', () => `0${pick(['461', '521', '722', '571'])} ${nz(6)}`],
    ['it-mobile', () => `3${pick(['33', '34', '35', '38', '39', '40', '47', '49'])} ${nz(3)} ${digits(4)}`],
    ['it-mobile-3-7', () => `3${pick(['33', '38', '40', '47'])} ${nz(7)}`],
    ['it-intl', () => `+39 06 ${nz(4)} ${digits(4)}`],
    ['it-intl-mobile', () => `+39 3${pick(['33', '38', '47'])} ${nz(3)} ${digits(4)}`],
  ],
  NL: [
    ['nl-3-3-4', () => `0${pick(['20', '10', '30', '70', '40'])} ${nz(3)} ${digits(4)}`],
    ['nl-dash', () => `0${pick(['20', '10', '30', '70'])}-${nz(7)}`],
    ['nl-mobile', () => `06 ${nz(8)}`],
    ['nl-mobile-dash', () => `06-${nz(8)}`],
    ['nl-unbroken', () => `06${nz(8)}`],
    ['nl-spaced-dash', () => `0${pick(['20', '10', '30'])} - ${nz(3)} ${digits(4)}`],
    ['nl-paren', () => `(0${pick(['20', '10', '30'])}) ${nz(3)} ${digits(4)}`],
    ['nl-intl-mobile', () => `+31 6 ${nz(8)}`],
    ['nl-intl', () => `+31 ${pick(['20', '10', '30'])} ${nz(3)} ${digits(4)}`],
    ['nl-intl-unbroken', () => `+316${nz(8)}`],
  ],
};
// International numbers of other countries, written as people write them.
const otherIntl = [
  ['intl-ch', () => `+41 ${pick(['44', '79', '22'])} ${nz(3)} ${digits(2)} ${digits(2)}`],
  ['intl-at', () => `+43 ${pick(['1', '664', '676'])} ${nz(7)}`],
  ['intl-be', () => `+32 ${pick(['2', '470', '495'])} ${nz(2)} ${digits(2)} ${digits(2)}`],
  ['intl-ru', () => `+7 ${nz(3)} ${digits(3)}-${digits(2)}-${digits(2)}`],
  ['intl-in', () => `+91 ${int(7, 9)}${digits(4)} ${digits(5)}`],
  ['intl-cn', () => `+86 1${int(3, 8)}${digits(1)} ${digits(4)} ${digits(4)}`],
  ['intl-br', () => `+55 11 9${digits(4)}-${digits(4)}`],
  ['intl-jp', () => `+81 3-${digits(4)}-${digits(4)}`],
  ['intl-au', () => `+61 4${digits(2)} ${digits(3)} ${digits(3)}`],
  ['intl-e164', () => `+${pick(['41', '43', '32', '46', '47', '45', '48', '351', '353', '420'])}${nz(9)}`],
];

function phone(country) {
  // A quarter in faker's own formats for the locale. Its Italian ones mix in
  // numbers that no Italian plan has, and it makes some GB, DE and NL
  // national numbers that do not start with the trunk 0 and one other digit,
  // as every number of those plans does: those are drawn again.
  if (country !== 'IT' && chance(0.25)) {
    const style = chance(0.7) ? 'national' : 'international';
    const trunk = style === 'national' && ['GB', 'DE', 'NL', 'FR'].includes(country);
    let value;
    do value = f.phone.number({ style }); while (trunk && !/^0[1-9]/.test(value));
    return [`faker-${country.toLowerCase()}-${style}`, value];
  }
  const list = chance(0.15) ? otherIntl : phoneByCountry[country];
  const [format, make] = pick(list);
  return [format, make()];
}

const cardIssuers = [
  ['visa', () => '4' + digits(14), [4, 4, 4, 4]],
  ['visa-19', () => '4' + digits(17), [4, 4, 4, 4, 3]],
  ['mastercard', () => '5' + int(1, 5) + digits(13), [4, 4, 4, 4]],
  ['mastercard-2', () => String(int(2221, 2720)) + digits(11), [4, 4, 4, 4]],
  ['amex', () => pick(['34', '37']) + digits(12), [4, 6, 5]],
  ['discover', () => pick(['6011', String(int(644, 649)) + digits(1), '65' + digits(2)]) + digits(11), [4, 4, 4, 4]],
  ['jcb', () => String(int(3528, 3589)) + digits(11), [4, 4, 4, 4]],
  ['diners', () => pick(['30' + int(0, 5), '36' + digits(1), '38' + digits(1)]) + digits(10), [4, 6, 4]],
  ['unionpay', () => '62' + digits(13), [4, 4, 4, 4]],
  ['unionpay-19', () => '62' + digits(16), [4, 4, 4, 4, 3]],
  ['maestro', () => pick(['5018', '5020', '5038', '5893', '6304', '6759', '6761', '6762', '6763']) + digits(11), [4, 4, 4, 4]],
];

function card() {
  const [issuer, body, sizes] = pick(cardIssuers);
  const number = luhnComplete(body());
  const sep = pick([' ', ' ', '-', '']);
  const name = sep === ' ' ? 'spaces' : sep === '-' ? 'dashes' : 'unbroken';
  return [`${issuer}-${name}`, group(number, sizes, sep)];
}

const ibanCountries = ['DE', 'GB', 'FR', 'ES', 'IT', 'NL', 'BE', 'AT', 'CH', 'PT', 'IE', 'LU', 'NO', 'DK', 'FI',
  'SE', 'PL', 'CZ', 'HU', 'GR', 'MT', 'CY', 'HR', 'SI', 'SK', 'RO', 'BG', 'LT', 'LV', 'EE', 'IS', 'LI', 'MC',
  'SM', 'TR', 'SA', 'AE', 'IL', 'BR', 'KW', 'QA', 'MU', 'JO', 'XK', 'GI', 'AD', 'FO', 'GL', 'MK', 'ME', 'RS',
  'BA', 'AL', 'TN', 'PK', 'VG', 'DO', 'GT', 'KZ', 'LB', 'MD', 'MR', 'PS', 'CR', 'GE', 'BH', 'AZ', 'TL'];

function iban(country) {
  const code = chance(0.5) ? country === 'US' ? 'GB' : country : pick(ibanCountries);
  const formatted = chance(0.6);
  return [formatted ? 'printed' : 'electronic', f.finance.iban({ formatted, countryCode: code })];
}

function ssn() {
  let area;
  do area = int(1, 899); while (area === 666);
  const value = [String(area).padStart(3, '0'), String(int(1, 99)).padStart(2, '0'), String(int(1, 9999)).padStart(4, '0')];
  return chance(0.8) ? ['dashes', value.join('-')] : ['spaces', value.join(' ')];
}

function ipv4() {
  const r = f.number.float();
  if (r < 0.15) return ['private', `192.168.${int(0, 255)}.${int(1, 254)}`];
  if (r < 0.3) return ['private', `${pick(['10.' + int(0, 255), '172.' + int(16, 31)])}.${int(0, 255)}.${int(1, 254)}`];
  return ['public', f.internet.ipv4()];
}

function compressIpv6(groups) {
  // The longest run of zero groups (two or more) becomes "::".
  let best = [-1, 0];
  for (let i = 0; i < 8;) {
    if (groups[i] !== '0') { i++; continue; }
    let j = i;
    while (j < 8 && groups[j] === '0') j++;
    if (j - i > best[1]) best = [i, j - i];
    i = j;
  }
  if (best[1] < 2) return groups.join(':');
  const head = groups.slice(0, best[0]).join(':');
  const tail = groups.slice(best[0] + best[1]).join(':');
  return `${head}::${tail}`;
}

function ipv6() {
  const r = f.number.float();
  if (r < 0.3) return ['full', f.internet.ipv6()];
  if (r < 0.6) {
    const groups = f.internet.ipv6().split(':').map((g) => g.replace(/^0+(?=.)/, ''));
    const start = int(1, 5);
    const len = int(2, 7 - start);
    for (let i = start; i < start + len; i++) groups[i] = '0';
    return ['compressed', compressIpv6(groups)];
  }
  if (r < 0.72) return ['link-local', `fe80::${f.string.hexadecimal({ length: int(1, 4), casing: 'lower', prefix: '' })}:${f.string.hexadecimal({ length: 4, casing: 'lower', prefix: '' })}:${f.string.hexadecimal({ length: 4, casing: 'lower', prefix: '' })}:${f.string.hexadecimal({ length: int(1, 4), casing: 'lower', prefix: '' })}`];
  if (r < 0.82) return ['documentation', `2001:db8:${f.string.hexadecimal({ length: int(1, 4), casing: 'lower', prefix: '' })}::${f.string.hexadecimal({ length: int(1, 4), casing: 'lower', prefix: '' })}`];
  if (r < 0.88) return ['loopback', '::1'];
  if (r < 0.94) return ['ipv4-mapped', `::ffff:${f.internet.ipv4()}`];
  return ['upper-case', f.internet.ipv6().toUpperCase()];
}

function mac() {
  const r = f.number.float();
  const m = f.internet.mac();
  if (r < 0.45) return ['colons', chance(0.5) ? m.toUpperCase() : m];
  if (r < 0.85) return ['dashes', (chance(0.5) ? m.toUpperCase() : m).replaceAll(':', '-')];
  const hex = m.replaceAll(':', '');
  return ['cisco', `${hex.slice(0, 4)}.${hex.slice(4, 8)}.${hex.slice(8)}`];
}

function jwtValue() {
  const header = { alg: pick(['HS256', 'RS256', 'ES256']), typ: 'JWT' };
  const payload = { sub: f.string.uuid(), name: f.person.fullName(), iat: int(1600000000, 1800000000) };
  if (chance(0.5)) payload.email = f.internet.email();
  const sig = b64url(header.alg === 'HS256' ? 43 : 86);
  return `${encodeJson(header)}.${encodeJson(payload)}.${sig}`;
}

function bearer() {
  const r = f.number.float();
  const word = chance(0.85) ? 'Bearer' : 'bearer';
  if (r < 0.35) return ['jwt', `${word} ${jwtValue()}`];
  if (r < 0.7) return ['opaque', `${word} ${alnum(int(24, 64))}`];
  if (r < 0.85) return ['base64', `${word} ${b64(int(20, 60))}${pick(['', '=', '=='])}`];
  return ['dotted', `${word} ${alnum(8)}.${b64url(int(20, 40))}`];
}

function privateKey() {
  const label = pick(['', 'RSA ', 'EC ', 'OPENSSH ', 'ENCRYPTED ', 'DSA ']);
  const lines = [];
  for (let i = int(3, 12); i > 0; i--) lines.push(b64(64));
  lines.push(b64(int(4, 60)) + pick(['', '=', '==']));
  const nl = chance(0.85) ? '\n' : '\\n';
  return [nl === '\n' ? `${label || 'PKCS8 '}lines`.trim() : 'escaped-newlines',
    `-----BEGIN ${label}PRIVATE KEY-----${nl}${lines.join(nl)}${nl}-----END ${label}PRIVATE KEY-----`];
}

function cloudKey() {
  const prefix = pick(['AKIA', 'AKIA', 'AKIA', 'ASIA', 'AROA', 'AIDA']);
  return [prefix, prefix + f.string.fromCharacters('ABCDEFGHIJKLMNOPQRSTUVWXYZ234567', 16)];
}

function apiKey() {
  const r = int(0, 9);
  switch (r) {
    case 0: return ['github', `${pick(['ghp', 'gho', 'ghs', 'ghu', 'ghr'])}_${alnum(36)}`];
    case 1: return ['github-pat', `github_pat_${alnum(22)}_${alnum(59)}`];
    case 2: return ['slack', `xox${pick(['b', 'p', 'a', 'r', 's'])}-${nz(12)}-${nz(13)}-${alnum(24)}`];
    case 3: return ['slack-app', `xapp-1-${f.string.alphanumeric({ length: 11, casing: 'upper' })}-${nz(13)}-${f.string.hexadecimal({ length: 64, casing: 'lower', prefix: '' })}`];
    case 4: return ['stripe', `${pick(['sk', 'rk'])}_${pick(['live', 'test'])}_${alnum(pick([24, 34, 99]))}`];
    case 5: return ['google', `AIza${f.string.fromCharacters('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_', 35)}`];
    case 6: return ['openai-project', `sk-proj-${b64url(int(48, 120))}`];
    case 7: return ['openai', `sk-${alnum(48)}`];
    case 8: return ['anthropic-style', `sk-ant-api03-${b64url(93)}AA`];
    default: return ['openai-svcacct', `sk-svcacct-${b64url(int(40, 80))}`];
  }
}

function email() {
  const first = f.person.firstName();
  const last = f.person.lastName();
  const r = f.number.float();
  if (r < 0.6) return ['faker', f.internet.email({ firstName: first, lastName: last })];
  if (r < 0.75) return ['plus-tag', `${f.internet.username({ firstName: first, lastName: last })}+${pick(['billing', 'news', 'support', 'x'])}@${f.internet.domainName()}`];
  if (r < 0.9) return ['subdomain', `${f.internet.username({ firstName: first, lastName: last })}@${pick(['mail', 'eu', 'corp', 'students'])}.${f.internet.domainName()}`];
  return ['upper-case', f.internet.email({ firstName: first, lastName: last }).toUpperCase()];
}

const POSITIVE = {
  EMAIL: () => email(),
  PHONE: (c) => phone(c),
  CARD: () => card(),
  IBAN: (c) => iban(c),
  US_SSN: () => ssn(),
  IPV4: () => ipv4(),
  IPV6: () => ipv6(),
  MAC: () => mac(),
  BEARER_TOKEN: () => bearer(),
  JWT: () => ['compact', jwtValue()],
  PRIVATE_KEY: () => privateKey(),
  CLOUD_KEY_ID: () => cloudKey(),
  API_KEY: () => apiKey(),
};

// Emails that faker makes from names with letters outside ASCII are outside
// the claimed formats (the pack says so); they are kept out of the corpus.
const ASCII_EMAIL = /^[\x21-\x7e]+$/;

// ------------------------------------------------------------- sentences
// {v} is the value, {n} a person, {c} a company, {t} a city, {l} the label.

const LABEL = {
  en: { EMAIL: 'email', PHONE: 'phone number', CARD: 'card number', IBAN: 'IBAN', US_SSN: 'SSN', IPV4: 'IP address', IPV6: 'IPv6 address', MAC: 'MAC address', BEARER_TOKEN: 'auth header', JWT: 'token', PRIVATE_KEY: 'key', CLOUD_KEY_ID: 'access key id', API_KEY: 'API key' },
  de: { EMAIL: 'E-Mail', PHONE: 'Telefonnummer', CARD: 'Kartennummer', IBAN: 'IBAN', US_SSN: 'SSN', IPV4: 'IP-Adresse', IPV6: 'IPv6-Adresse', MAC: 'MAC-Adresse', BEARER_TOKEN: 'Auth-Header', JWT: 'Token', PRIVATE_KEY: 'Schlüssel', CLOUD_KEY_ID: 'Access-Key-ID', API_KEY: 'API-Schlüssel' },
  fr: { EMAIL: 'e-mail', PHONE: 'numéro de téléphone', CARD: 'numéro de carte', IBAN: 'IBAN', US_SSN: 'SSN', IPV4: 'adresse IP', IPV6: 'adresse IPv6', MAC: 'adresse MAC', BEARER_TOKEN: 'en-tête', JWT: 'jeton', PRIVATE_KEY: 'clé', CLOUD_KEY_ID: "identifiant d'accès", API_KEY: 'clé API' },
  es: { EMAIL: 'correo', PHONE: 'teléfono', CARD: 'número de tarjeta', IBAN: 'IBAN', US_SSN: 'SSN', IPV4: 'dirección IP', IPV6: 'dirección IPv6', MAC: 'dirección MAC', BEARER_TOKEN: 'cabecera', JWT: 'token', PRIVATE_KEY: 'clave', CLOUD_KEY_ID: 'ID de clave', API_KEY: 'clave API' },
  it: { EMAIL: 'email', PHONE: 'numero di telefono', CARD: 'numero di carta', IBAN: 'IBAN', US_SSN: 'SSN', IPV4: 'indirizzo IP', IPV6: 'indirizzo IPv6', MAC: 'indirizzo MAC', BEARER_TOKEN: 'intestazione', JWT: 'token', PRIVATE_KEY: 'chiave', CLOUD_KEY_ID: 'ID chiave', API_KEY: 'chiave API' },
  nl: { EMAIL: 'e-mail', PHONE: 'telefoonnummer', CARD: 'kaartnummer', IBAN: 'IBAN', US_SSN: 'SSN', IPV4: 'IP-adres', IPV6: 'IPv6-adres', MAC: 'MAC-adres', BEARER_TOKEN: 'header', JWT: 'token', PRIVATE_KEY: 'sleutel', CLOUD_KEY_ID: 'toegangssleutel-ID', API_KEY: 'API-sleutel' },
};

const TEMPLATES = {
  en: [
    'Hi, this is {n} from {c}. My {l} is {v}.',
    'Please update the {l} on file for {n} to {v}, thanks!',
    '{n} ({t}) wrote: "you can reach me via {v}"',
    'Can you check why {v} was rejected yesterday?',
    '{l}: {v}',
    'I already sent it twice — {v} — and still nothing from {c}.',
    'Note for the team in {t}: the customer gave {v}; verify before the call.',
    '{v}',
  ],
  de: [
    'Hallo, hier ist {n} von {c}. Meine {l}: {v}.',
    'Bitte ändern Sie die {l} von {n} auf {v}, danke!',
    '{n} aus {t} schreibt: „erreichbar unter {v}“',
    'Warum wurde {v} gestern abgelehnt?',
    '{l}: {v}',
    'Ich habe es schon zweimal geschickt ({v}), aber {c} antwortet nicht.',
  ],
  fr: [
    "Bonjour, c'est {n} de {c}. Mon {l} : {v}.",
    'Merci de mettre à jour le {l} de {n} : {v}.',
    '{n} ({t}) écrit : « joignable au {v} »',
    'Pourquoi {v} a-t-il été refusé hier ?',
    '{l} : {v}',
    "Je l'ai déjà envoyé deux fois ({v}) et {c} ne répond toujours pas.",
  ],
  es: [
    'Hola, soy {n} de {c}. Mi {l} es {v}.',
    'Por favor, actualice el {l} de {n} a {v}, gracias.',
    '{n} ({t}) escribe: «me podéis contactar en {v}»',
    '¿Por qué se rechazó {v} ayer?',
    '{l}: {v}',
    'Ya lo envié dos veces ({v}) y {c} sigue sin responder.',
  ],
  it: [
    'Buongiorno, sono {n} di {c}. Il mio {l} è {v}.',
    'Per favore aggiornate il {l} di {n} con {v}, grazie.',
    '{n} ({t}) scrive: «potete contattarmi al {v}»',
    'Perché {v} è stato rifiutato ieri?',
    '{l}: {v}',
    "L'ho già inviato due volte ({v}) e {c} non risponde.",
  ],
  nl: [
    'Hallo, met {n} van {c}. Mijn {l} is {v}.',
    'Wilt u het {l} van {n} wijzigen in {v}? Bedankt!',
    '{n} uit {t} schrijft: "bereikbaar op {v}"',
    'Waarom is {v} gisteren geweigerd?',
    '{l}: {v}',
    'Ik heb het al twee keer gestuurd ({v}) en {c} reageert nog steeds niet.',
  ],
};

const TOOL_FIELD = {
  EMAIL: 'email', PHONE: 'phone', CARD: 'card_number', IBAN: 'iban', US_SSN: 'ssn', IPV4: 'client_ip', IPV6: 'client_ip',
  MAC: 'device_mac', BEARER_TOKEN: 'authorization', JWT: 'id_token', PRIVATE_KEY: 'private_key', CLOUD_KEY_ID: 'aws_access_key_id', API_KEY: 'api_key',
};

function fill(template, value, label) {
  return template
    .replace('{n}', () => f.person.fullName())
    .replace('{c}', () => f.company.name())
    .replace('{t}', () => f.location.city())
    .replace('{l}', () => label)
    .replace('{v}', () => value);
}

// A payload holding `value`: a chat message, a tool call with object
// arguments, or a tool call whose arguments are a JSON text; and the value as
// it stands in the payload's string (escaped inside a JSON text).
function payloadFor(lang, kind, value, label) {
  const r = f.number.float();
  if (r < 0.6) {
    return [{ role: 'user', content: fill(pick(TEMPLATES[lang]), value, label) }, value];
  }
  const args = {
    customer: { name: f.person.fullName(), [TOOL_FIELD[kind] ?? 'value']: value },
    note: `${f.company.name()}, ${f.location.city()}`,
    priority: pick(['low', 'normal', 'high']),
  };
  const name = pick(['update_customer', 'send_message', 'create_ticket', 'lookup_account']);
  if (r < 0.85) return [{ role: 'assistant', tool_calls: [{ name, arguments: args }] }, value];
  const text = { role: 'assistant', tool_calls: [{ type: 'function', function: { name, arguments: JSON.stringify(args) } }] };
  return [text, JSON.stringify(value).slice(1, -1)];
}

// ---------------------------------------------------------- hard negatives
// Each returns [format, text] with no PII of any kind in it.

const isbn13 = () => {
  const body = '978' + digits(9);
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(body[i]) * (i % 2 ? 3 : 1);
  return body + String((10 - (sum % 10)) % 10);
};

const NEGATIVES_GEN = [
  ['order-number', () => pick([`Order #${nz(int(6, 9))}`, `ORD-${int(2019, 2026)}-${digits(6)}`, `order ${int(1, 4)}${digits(2)}-${digits(7)}-${digits(7)}`, `Bestellnummer ${nz(10)}`, `commande n° ${nz(8)}`, `PO-${nz(5)}/${int(2020, 2026)}`])],
  ['tracking-number', () => pick([
    `1Z${f.string.alphanumeric({ length: 6, casing: 'upper' })}${digits(10)}`,
    `${pick(['9400', '9205', '9361'])} ${digits(4)} ${digits(4)} ${digits(4)} ${digits(4)} ${digits(2)}`,
    `${pick(['7', '2'])}${digits(11)}`,
    `${f.string.alpha({ length: 2, casing: 'upper' })}${digits(9)}${pick(['GB', 'DE', 'FR', 'NL', 'US'])}`,
    `JJD${digits(18)}`,
  ])],
  ['isbn', () => {
    const i = isbn13();
    return pick([`ISBN ${i}`, `ISBN ${i.slice(0, 3)}-${i[3]}-${i.slice(4, 7)}-${i.slice(7, 12)}-${i[12]}`,
      `ISBN-10 ${nz(1)}-${digits(3)}-${digits(5)}-${pick(['X', digits(1)])}`, f.commerce.isbn({ variant: 13 })]);
  }],
  ['timestamp', () => {
    const d = f.date.between({ from: '2015-01-01', to: '2030-12-31' });
    return pick([d.toISOString(), d.toISOString().replace('T', ' ').slice(0, 19), String(Math.floor(d.getTime() / 1000)), String(d.getTime()),
      `${d.toISOString().slice(0, 19)}+0${int(1, 9)}:00`, d.toUTCString()]);
  }],
  ['date', () => {
    const d = f.date.between({ from: '1950-01-01', to: '2030-12-31' });
    const dd = String(d.getUTCDate()).padStart(2, '0');
    const mm = String(d.getUTCMonth() + 1).padStart(2, '0');
    const y = d.getUTCFullYear();
    return pick([`${dd}.${mm}.${y}`, `${mm}/${dd}/${y}`, `${dd}/${mm}/${y}`, `${y}-${mm}-${dd}`, `${dd}-${mm}-${y}`, `${dd}.${mm}.${y} ${String(int(0, 23)).padStart(2, '0')}:${digits(1)}${digits(1)}`]);
  }],
  ['price', () => pick([`$${int(1, 99)},${digits(3)}.${digits(2)}`, `${int(1, 999)}.${digits(3)},${digits(2)} €`, `${int(1, 999)} ${digits(3)},${digits(2)} €`,
    `£${int(1, 999)}.${digits(2)}`, `+${int(1, 99)}.${digits(2)} €`, `-${int(1, 30)},${digits(1)} %`, `CHF ${int(1, 99)}'${digits(3)}.${digits(2)}`, `${int(1000, 99999)} EUR`])],
  ['version', () => pick([`v${int(0, 30)}.${int(0, 40)}.${int(0, 20)}`, `${int(1, 20)}.${int(0, 9)}.${int(0, 9)}-beta.${int(1, 9)}`, `10.0.${int(17000, 26100)}.${int(1000, 5000)}`,
    `${int(100, 130)}.0.${int(6000, 6999)}.${int(50, 200)}`, `${int(2019, 2026)}.${int(1, 12)}.${int(0, 9)}`, `build ${int(1, 9)}.${int(0, 99)}.${int(300, 9999)}`])],
  ['uuid', () => pick([f.string.uuid(), f.string.uuid().toUpperCase(), `{${f.string.uuid()}}`, f.string.uuid().replaceAll('-', '')])],
  ['hash', () => pick([f.string.hexadecimal({ length: 32, casing: 'lower', prefix: '' }), f.string.hexadecimal({ length: 40, casing: 'lower', prefix: '' }),
    f.string.hexadecimal({ length: 64, casing: 'lower', prefix: '' }), `sha256:${f.string.hexadecimal({ length: 64, casing: 'lower', prefix: '' })}`, f.git.commitSha({ length: 7 }),
    `$2b$12$${b64(53).replace(/[+]/g, '.')}`])],
  ['arithmetic', () => {
    const a = int(2, 9999);
    const b = int(2, 9999);
    return pick([`${a} + ${b} = ${a + b}`, `${a}+${b}=${a + b}`, `(${a}+${b})/2 = ${(a + b) / 2}`, `${a} * ${b} = ${a * b}`, `${a * 1000} - ${b} = ${a * 1000 - b}`,
      `${a}.${int(0, 99)} * ${int(2, 12)}`, `2^${int(8, 40)} = ${2 ** int(8, 40)}`, `${a}/${b} ≈ ${(a / b).toFixed(4)}`]);
  }],
  ['id', () => pick([`SKU-${f.string.alphanumeric({ length: 4, casing: 'upper' })}-${f.string.alphanumeric({ length: 4, casing: 'upper' })}`, `INV-${int(2019, 2026)}-${digits(5)}`,
    `cus_${alnum(14)}`, `ch_${alnum(24)}`, `req_${alnum(14)}`, `user_${f.string.hexadecimal({ length: 6, casing: 'lower', prefix: '' })}`, `${f.string.alpha({ length: 3, casing: 'upper' })}-${int(100, 9999)}`,
    f.string.alphanumeric({ length: int(8, 14), casing: 'upper' }), `C0${f.string.alphanumeric({ length: 8, casing: 'upper' })}`, `${f.string.alpha({ length: 2, casing: 'upper' })}-${digits(3)}-${f.string.alpha({ length: 2, casing: 'upper' })}`,
    f.database.mongodbObjectId(), `ticket #${nz(5)}`])],
  ['count', () => pick([`${int(1, 999)},${digits(3)},${digits(3)} users`, `${int(1, 999)}.${digits(3)}.${digits(3)} Einwohner`, `${int(1000, 99999)} km`, `${int(1, 99)} ${digits(3)} ${digits(3)} habitants`])],
  ['postcode', () => f.location.zipCode()],
  ['coordinates', () => `${f.location.latitude({ precision: 4 })}, ${f.location.longitude({ precision: 4 })}`],
  ['time', () => pick([`${String(int(0, 23)).padStart(2, '0')}:${digits(1)}${digits(1)}`, `${String(int(0, 23)).padStart(2, '0')}:${String(int(0, 59)).padStart(2, '0')}:${String(int(0, 59)).padStart(2, '0')}`, `${int(1, 12)}:${String(int(0, 59)).padStart(2, '0')} pm`])],
  ['code-path', () => pick(['std::vector<int>', 'Foo::Bar::baz()', 'crate::io::Read', 'a::b', 'Option::None', 'self::Add'])],
];

const NEG_TEMPLATES = {
  en: ['Your reference is {v}.', 'See {v} for details.', 'It was updated at {v} by {n}.', '{v}', 'Result: {v}', '{n} from {c} asked about {v}.'],
  de: ['Ihre Referenz lautet {v}.', 'Siehe {v}.', 'Aktualisiert: {v} von {n}.', '{v}', 'Ergebnis: {v}'],
  fr: ['Votre référence est {v}.', 'Voir {v}.', 'Mis à jour : {v} par {n}.', '{v}', 'Résultat : {v}'],
  es: ['Su referencia es {v}.', 'Ver {v}.', 'Actualizado: {v} por {n}.', '{v}', 'Resultado: {v}'],
  it: ['Il vostro riferimento è {v}.', 'Vedi {v}.', 'Aggiornato: {v} da {n}.', '{v}', 'Risultato: {v}'],
  nl: ['Uw referentie is {v}.', 'Zie {v}.', 'Bijgewerkt: {v} door {n}.', '{v}', 'Resultaat: {v}'],
};

function negativePayload(lang, text) {
  if (chance(0.6)) return { role: 'user', content: fill(pick(NEG_TEMPLATES[lang]), text, '') };
  return { role: 'assistant', tool_calls: [{ name: pick(['lookup_order', 'track_parcel', 'compute']), arguments: { query: text, customer: { name: f.person.fullName() } } }] };
}

// ------------------------------------------------------------------ main

const lines = [];
let id = 0;
for (const [locale, { f: localeFaker, lang, country }] of Object.entries(LOCALES)) {
  f = localeFaker;
  f.seed([SEED, id]);
  for (const [kind, make] of Object.entries(POSITIVE)) {
    for (let i = 0; i < PER_KIND; i++) {
      let format;
      let value;
      do [format, value] = make(country); while (kind === 'EMAIL' && !ASCII_EMAIL.test(value));
      const [payload, written] = payloadFor(lang, kind, value, LABEL[lang][kind]);
      lines.push({ id: id++, locale, kind, format, value: written, payload });
    }
  }
  for (let i = 0; i < NEGATIVES; i++) {
    const [format, make] = NEGATIVES_GEN[i % NEGATIVES_GEN.length];
    const text = make();
    lines.push({ id: id++, locale, kind: null, format, value: text, payload: negativePayload(lang, text) });
  }
}
writeFileSync(out, lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
console.log(`${out}: ${lines.length} samples (${lines.filter((l) => l.kind).length} positives, ${lines.filter((l) => !l.kind).length} hard negatives), seed ${SEED}`);
