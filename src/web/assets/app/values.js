// Reading values the service or a form hands over, without trusting their shape.

// Service data picks table entries by its own strings, which must never reach
// the tables' inherited members ("constructor", "toString").
export const lookup = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined);

// The service may write an empty list as null.
export const list = (value) => (Array.isArray(value) ? value : []);

// NaN for text that is no number, so that `|| fallback` also replaces it.
export const wholeNumber = (text) => parseInt(text, 10);
