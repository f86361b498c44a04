// Writes the reference values of the welcome theme's scheme
// (welcome_theme.cc holds the welcome seed's dark scheme; its test compares
// every role with this output) to standard output as JSON:
//   npm ci && npm run vectors
// Every role of the tonal-spot scheme, dark and light, at standard contrast
// for the welcome seed and ten more; the hue, chroma and tone of 1,000
// colours drawn from a fixed seed; and the colour solved for 1,000 drawn
// hue, chroma and tone triples. Committed as data; CI never runs this.
import {register} from 'node:module';

// The package's own modules import two siblings without the ".js" ending,
// which Node's module loader refuses; this hook retries such an import with
// the ending.
const retryWithJs = `
export async function resolve(specifier, context, next) {
  try {
    return await next(specifier, context);
  } catch (error) {
    if (error.code !== 'ERR_MODULE_NOT_FOUND' || !specifier.startsWith('.')) throw error;
    return next(specifier + '.js', context);
  }
}`;
register('data:text/javascript,' + encodeURIComponent(retryWithJs));
const {Hct, SchemeTonalSpot} = await import('@material/material-color-utilities');

const roles = [
  'primaryPaletteKeyColor', 'secondaryPaletteKeyColor', 'tertiaryPaletteKeyColor', 'neutralPaletteKeyColor',
  'neutralVariantPaletteKeyColor', 'errorPaletteKeyColor', 'background', 'onBackground', 'surface', 'surfaceDim',
  'surfaceBright', 'surfaceContainerLowest', 'surfaceContainerLow', 'surfaceContainer', 'surfaceContainerHigh',
  'surfaceContainerHighest', 'onSurface', 'surfaceVariant', 'onSurfaceVariant', 'inverseSurface', 'inverseOnSurface',
  'outline', 'outlineVariant', 'shadow', 'scrim', 'surfaceTint', 'primary', 'onPrimary', 'primaryContainer',
  'onPrimaryContainer', 'primaryFixed', 'primaryFixedDim', 'onPrimaryFixed', 'onPrimaryFixedVariant',
  'inversePrimary', 'secondary', 'onSecondary', 'secondaryContainer', 'onSecondaryContainer', 'secondaryFixed',
  'secondaryFixedDim', 'onSecondaryFixed', 'onSecondaryFixedVariant', 'tertiary', 'onTertiary', 'tertiaryContainer',
  'onTertiaryContainer', 'tertiaryFixed', 'tertiaryFixedDim', 'onTertiaryFixed', 'onTertiaryFixedVariant', 'error',
  'onError', 'errorContainer', 'onErrorContainer',
];

const seeds = [
  0xFF3B67E8, 0xFF6750A4, 0xFFB3261E, 0xFF4285F4, 0xFF0F9D58, 0xFFF4B400, 0xFFFF5722, 0xFF00BCD4, 0xFF9C27B0,
  0xFF795548, 0xFF808080,
];

const hex = (argb) => '0x' + (argb >>> 0).toString(16).toUpperCase().padStart(8, '0');

// mulberry32: a small deterministic generator, so the draw is the same on
// every machine.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const schemes = [];
for (const seed of seeds) {
  for (const isDark of [true, false]) {
    const scheme = new SchemeTonalSpot(Hct.fromInt(seed), isDark, 0.0);
    const colors = {};
    for (const role of roles) colors[role] = hex(scheme[role]);
    schemes.push({seed: hex(seed), dark: isDark, colors});
  }
}

const random = generator(20240611);
const hct = [];
for (let i = 0; i < 1000; i++) {
  const argb = (0xFF000000 | Math.floor(random() * 0x1000000)) >>> 0;
  const h = Hct.fromInt(argb);
  hct.push([hex(argb), +h.hue.toFixed(9), +h.chroma.toFixed(9), +h.tone.toFixed(9)]);
}
const solved = [];
for (let i = 0; i < 1000; i++) {
  const hue = +(random() * 360).toFixed(3);
  const chroma = +(random() * 150).toFixed(3);
  const tone = +(random() * 100).toFixed(3);
  solved.push([hue, chroma, tone, hex(Hct.from(hue, chroma, tone).toInt())]);
}

// One row a line, so a change shows as a change of its rows.
const rows = (list) => '[\n' + list.map((row) => JSON.stringify(row)).join(',\n') + '\n]';
process.stdout.write(`{"roles": ${JSON.stringify(roles)},\n"schemes": ${rows(schemes)},\n` +
                     `"hct": ${rows(hct)},\n"solved": ${rows(solved)}}\n`);
