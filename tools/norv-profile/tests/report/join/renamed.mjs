import { one as uno } from './one.mjs';

export const two = uno + 1;
