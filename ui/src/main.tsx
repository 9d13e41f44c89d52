import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppContextProvider } from './context';
import { WindowView } from './WindowView';
import './styles/index.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppContextProvider>
      <WindowView />
    </AppContextProvider>
  </StrictMode>,
);
